/*
 * Turns the option records of a run into the text of the engine's options file and runs the shared
 * host commands over SSH. GenerateDockerOptions adds the provider label to the stored options,
 * then RenderEngineOptions checks the values, builds the template data with ContextData and
 * executes the template. The systemd variant goes the same way through DropIn, after asking the
 * guest for its engine version. The option records are shared state: rendering reads them, and the
 * label stays in them afterwards.
 */
#include "libcastwick/provision/generic.h"

#include <utility>

#include "libcastwick/hostname/hostname.h"
#include "libcastwick/provision/commander.h"
#include "libcastwick/provision/engine_templates.h"
#include "libcastwick/provision/steps.h"
#include "libcastwick/versioncmp/versioncmp.h"
#include "platform/shell/quote.h"
#include "platform/text/quote.h"

namespace castwick::provision {
namespace {

using platform::tmpl::Value;

// The records' JSON forms keep their field order; the templates' data is a
// plain JSON value. Texts are moved over as bytes: nothing here may throw on
// a value that is not UTF-8.
Value Plain(const recordjson::Json& j) {
  // Objects and arrays are rebuilt member by member through recursion, so nested records such as
  // the engine options inside the context come out plain at every depth.
  if (j.is_object()) {
    Value o = Value::object();
    for (const auto& [k, v] : j.items()) o[k] = Plain(v);
    return o;
  }
  if (j.is_array()) {
    Value a = Value::array();
    for (const auto& v : j) a.push_back(Plain(v));
    return a;
  }
  if (j.is_string()) return Value(j.get_ref<const std::string&>());
  if (j.is_boolean()) return Value(j.get<bool>());
  if (j.is_number_integer()) return Value(j.get<int64_t>());
  if (j.is_number_float()) return Value(j.get<double>());
  // A null, or a kind not handled above, becomes a null value.
  return Value();
}

}  // namespace

Value ContextData(const EngineConfigContext& ctx) {
  Value data = Value::object();
  data["DockerPort"] = ctx.DockerPort;
  data["AuthOptions"] = Plain(auth::ToJSON(ctx.AuthOptions));
  data["EngineOptions"] = Plain(engine::ToJSON(ctx.EngineOptions));
  data["DockerOptionsDir"] = ctx.DockerOptionsDir;
  return data;
}

GenericProvisioner::GenericProvisioner(std::unique_ptr<SSHCommander> commander,
                                       std::string os_release_id, std::string docker_options_dir,
                                       std::string daemon_options_file,
                                       std::vector<std::string> packages, drivers::Driver& driver)
    : Commander(std::move(commander)),
      OsReleaseID(std::move(os_release_id)),
      DockerOptionsDir(std::move(docker_options_dir)),
      DaemonOptionsFile(std::move(daemon_options_file)),
      Packages(std::move(packages)),
      Driver(driver) {}

// False until SetOsReleaseInfo has been called; the ID must then match exactly, case included.
bool GenericProvisioner::CompatibleWithHost() const {
  return OsReleaseInfo && OsReleaseInfo->ID == OsReleaseID;
}

platform::Result<std::string> GenericProvisioner::SSHCommand(const std::string& command) {
  return Commander->SSHCommand(command);
}

platform::Result<std::string> GenericProvisioner::Hostname() { return SSHCommand("hostname"); }

platform::Status GenericProvisioner::SetHostname(const std::string& name) {
  // The name enters the command lines as it is: the check is what keeps them safe.
  TRY(hostname::Check(name));
  // The file is written by tee under sudo, because a plain redirect would be opened by the login
  // user's shell without root's rights.
  TRY(SSHCommand(fmt::format("sudo hostname {} && echo {} | sudo tee /etc/hostname", name,
                             platform::text::Quote(name))));
  TRY(
      SSHCommand(fmt::format("\n\t\tif ! grep -xq '.*\\s{0}' /etc/hosts; then\n"
                             "\t\t\tif grep -xq '127.0.1.1\\s.*' /etc/hosts; then\n"
                             "\t\t\t\tsudo sed -i 's/^127.0.1.1\\s.*/127.0.1.1 {0}/g' /etc/hosts;\n"
                             "\t\t\telse \n"
                             "\t\t\t\techo '127.0.1.1 {0}' | sudo tee -a /etc/hosts; \n"
                             "\t\t\tfi\n"
                             "\t\tfi",
                             name)));
  return platform::Ok();
}

platform::Result<std::string> GenericProvisioner::RenderEngineOptions(int port,
                                                                      std::string_view tmpl,
                                                                      FileReader reader,
                                                                      const Value& extra) {
  // The template goes into the check too, because an environment entry may not take a name that
  // the template itself sets.
  TRY(CheckEngineValues(EngineOptions, {reader, tmpl}));
  TRY(auto t, platform::tmpl::Template::Parse("engineConfig", tmpl, EngineTemplateOptions()));
  EngineConfigContext ctx{port, AuthOptions, EngineOptions, ""};
  Value data = ContextData(ctx);
  if (extra.is_object()) {
    // A field of `extra` replaces a context field of the same name, since it is assigned later.
    for (const auto& [k, v] : extra.items()) data[k] = v;
  }
  return t.Execute(data);
}

void GenericProvisioner::AddProviderLabel() {
  EngineOptions = AsRendered(std::move(EngineOptions), Driver.DriverName());
}

platform::Result<DockerOptions> GenericProvisioner::GenerateDockerOptions(int port) {
  // The label must be in the stored options before the render reads them. It is not removed again,
  // so a second call renders it twice.
  AddProviderLabel();
  TRY(std::string_view tmpl, EngineTemplate("generic_options.sh.tmpl"));
  TRY(std::string text, RenderEngineOptions(port, tmpl, FileReader::kShell));
  return DockerOptions{std::move(text), DaemonOptionsFile};
}

SystemdProvisioner::SystemdProvisioner(std::string os_release_id, drivers::Driver& driver)
    : GenericProvisioner(std::make_unique<GenericSSHCommander>(driver), std::move(os_release_id),
                         "/etc/docker", "/etc/systemd/system/docker.service.d/10-machine.conf",
                         {"curl"}, driver) {}

platform::Result<DockerOptions> SystemdProvisioner::DropIn(int port, std::string_view program) {
  Value extra = Value::object();
  extra["DockerProgram"] = std::string(program);
  TRY(std::string_view tmpl, EngineTemplate("systemd_drop_in.conf.tmpl"));
  TRY(std::string text, RenderEngineOptions(port, tmpl, FileReader::kSystemd, extra));
  return DockerOptions{std::move(text), DaemonOptionsFile};
}

platform::Result<DockerOptions> SystemdProvisioner::GenerateDockerOptions(int port) {
  AddProviderLabel();
  // The program depends on this answer: "1.11.2" gives "docker daemon", while "1.12.0" itself
  // already gives "dockerd". If the guest cannot answer, no drop-in is produced.
  TRY(std::string version, DockerClientVersion(*Commander));
  // The engine's own daemon program came with 1.12.0.
  return DropIn(port, versioncmp::LessThan(version, "1.12.0") ? "docker daemon" : "dockerd");
}

platform::Status SystemdProvisioner::Service(const std::string& name, ServiceAction action) {
  if (action == ServiceAction::kRestart || action == ServiceAction::kStart) {
    // systemd keeps the unit files it has loaded, so without the reload a drop-in written just
    // before would not take effect on this start.
    TRY(SSHCommand("sudo systemctl daemon-reload"));
  }
  TRY(SSHCommand(fmt::format("sudo systemctl -f {} {}", serviceaction::String(action),
                             platform::shell::Quote(name))));
  return platform::Ok();
}

}  // namespace castwick::provision
