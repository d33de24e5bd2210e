#include "platform/flags/flags.h"

#include "platform/text/duration.h"
#include "platform/text/quote.h"

namespace platform::flags {

void FlagSet::String(std::string name, std::string* target, std::string usage) {
  options_[std::move(name)] = Option{Kind::kString, target, std::move(usage), *target, false};
}

void FlagSet::Duration(std::string name, std::chrono::nanoseconds* target, std::string usage,
                       bool positive) {
  options_[std::move(name)] =
      Option{Kind::kDuration, target, std::move(usage), text::FormatDuration(*target), positive};
}

Status FlagSet::Set(const std::string& name, const Option& opt, const std::string& value) {
  auto invalid = [&](std::string_view why) {
    return Errorf("invalid value {} for flag -{}: {}", text::Quote(value), name, why);
  };
  switch (opt.kind) {
    case Kind::kString:
      *static_cast<std::string*>(opt.target) = value;
      return Ok();
    case Kind::kDuration: {
      auto d = text::ParseDuration(value);
      if (!d) return invalid(d.error().Text());
      if (opt.positive && d->count() <= 0) return invalid("must be a positive duration");
      *static_cast<std::chrono::nanoseconds*>(opt.target) = *d;
      return Ok();
    }
  }
  return Ok();
}

ParseOutcome FlagSet::Parse(const std::vector<std::string>& args, std::string& err) {
  auto fail = [&](const std::string& message) {
    err += message + "\n" + Usage();
    return ParseOutcome::kError;
  };
  size_t i = 0;
  for (; i < args.size(); i++) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) {  // "--" ends the options
      i++;
      break;
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return fail("bad flag syntax: " + arg);
    }
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    auto it = options_.find(name);
    if (it == options_.end()) {
      if (name == "help" || name == "h") {
        err += Usage();
        return ParseOutcome::kHelp;
      }
      return fail("flag provided but not defined: -" + name);
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (auto st = Set(name, it->second, *value); !st) return fail(st.error().Text());
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return ParseOutcome::kOk;
}

std::string FlagSet::Usage() const {
  std::string out = "Usage of " + program_ + ":\n";
  for (const auto& [name, opt] : options_) {
    out += "  -" + name + (opt.kind == Kind::kString ? " string" : " duration");
    out += "\n    \t" + opt.usage;
    if (opt.kind == Kind::kString) {
      if (!opt.default_text.empty()) out += " (default " + text::Quote(opt.default_text) + ")";
    } else if (opt.default_text != "0s") {
      out += " (default " + opt.default_text + ")";
    }
    out += "\n";
  }
  return out;
}

}  // namespace platform::flags
