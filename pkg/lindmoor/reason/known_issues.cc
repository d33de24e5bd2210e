// The known-issue tables: error texts that name a more specific reason than
// the one the caller gave. One row a line: identifier, exit code, operating
// systems (comma-separated, empty for any), style, whether to ask for an
// issue report, pattern (RE2, matched anywhere in the error's text), advice,
// documentation page under the docs site, issue numbers.

#include <cstdlib>
#include <mutex>

#include <re2/re2.h>

#include "pkg/lindmoor/reason/reason.h"
#include "pkg/lindmoor/reason/tables.h"
#include "platform/log/log.h"
#include "platform/text/utf8.h"
#include "settings.h"

namespace lindmoor::reason {
namespace {

using style::Enum;
// Style for rows that bring none of their own. Two rows, HOST_KUBECONFIG_PERMISSION and
// PR_KVM_USER_PERMISSION, carry Enum::NotAllowed instead; both tell users that their account lacks
// a right.
constexpr Enum kNone = Enum::None;
// Named values for the fifth column, because a bare true or false would be hard to read in rows
// this long. MakeMatch copies the value into NewIssueLink.
constexpr bool kReport = true;
constexpr bool kNoReport = false;

// clang-format off
const Row kProgramIssues[] = {
    {"LM_KVERSION_USAGE", 14, "", kNone, kNoReport, R"(No Major.Minor.Patch elements found)", "Specify --kubernetes-version in v<major>.<minor.<build> form. example: 'v1.1.14'", "", {}},
};

// In these patterns a dot does not match a line break, which is RE2's default, so both halves of
// RSRC_KVM_OOM have to stand on one line of the error. RSRC_INSUFFICIENT_CORES spells out its two
// numbers and therefore fits only a machine with 1 CPU where 2 are required; a text with other
// counts needs a row of its own.
const Row kResourceIssues[] = {
    {"RSRC_KVM_OOM", 23, "linux", kNone, kNoReport, R"(cannot set up guest memory.*Cannot allocate memory)", "Choose a smaller value for --memory, such as 2000, or free memory on the host by stopping other virtual machines.", "", {}},
    {"RSRC_SSH_OOM", 23, "", kNone, kNoReport, R"(Process exited with status 137 from signal matchLL)", "The guest ran out of memory. Start lindmoor with more memory, for example 'lindmoor start --memory=4000'.", "", {}},
    {"RSRC_SCP_OOM", 23, "", kNone, kNoReport, R"(An existing connection was forcibly closed by the remote host)", "Turn off dynamic memory for the lindmoor VM in your VM manager, or give it more memory with --memory.", "", {}},
    {"RSRC_INSUFFICIENT_CORES", 29, "", kNone, kNoReport, R"(ERROR.*the number of available CPUs 1 is less than the required 2)", "Kubernetes needs at least 2 CPUs. Start with 'lindmoor start --cpus=2', raising the CPU limit of your VM manager or Docker Desktop first if needed.", "", {}},
};

// Rows may overlap, and then the operating system decides. Take "Failed to setup kubeconfig:
// writing kubeconfig: open /home/u/.kube/config: permission denied", which fits both
// HOST_KUBECONFIG_WRITE and HOST_KUBECONFIG_PERMISSION. On linux the second wins because it lists
// linux, although it comes later. On windows neither lists the system, so the earlier one is
// returned. Both exit with 37, but their advice and style differ.
const Row kHostIssues[] = {
    {"HOST_VIRT_UNAVAILABLE", 38, "", kNone, kNoReport, R"(This computer doesn't have VT-X/AMD-v enabled)", "Virtualization support is disabled on this computer. Enable VT-x/AMD-V in the BIOS, or use a driver that needs none: 'lindmoor start --driver=docker'.", "/docs/drivers/", {}},
    {"HOST_VTX_DISABLED", 38, "", kNone, kNoReport, R"(VT-x is disabled.*VERR_VMX_MSR_ALL_VMX_DISABLED)", "Enable VT-x in the computer's BIOS settings, or use 'lindmoor start --driver=docker', which does not need it.", "", {}},
    {"HOST_VTX_UNAVAILABLE", 38, "", kNone, kNoReport, R"(VT-x is not available.*VERR_VMX_NO_VMX)", "Another hypervisor (such as Hyper-V) holds VT-x. Turn that hypervisor off, or use it as the driver: 'lindmoor start --driver=hyperv'.", "", {}},
    {"HOST_SVM_DISABLED", 38, "", kNone, kNoReport, R"(VERR_SVM_DISABLED)", "Enable AMD-V (SVM) in the computer's BIOS settings, or use 'lindmoor start --driver=docker', which does not need it.", "", {}},
    {"HOST_NON_C_DRIVE", 34, "", kNone, kNoReport, R"(.iso: The system cannot find the path specified.)", "Run lindmoor from the C: drive, or set LINDMOOR_HOME to a directory on the C: drive.", "", {}},
    {"HOST_KUBECONFIG_WRITE", 37, "", kNone, kNoReport, R"(Failed to setup kubeconfig: writing kubeconfig)", "Unset the KUBECONFIG environment variable, or make the file that it names writable by your user.", "", {}},
    {"HOST_KUBECONFIG_PERMISSION", 37, "darwin,linux", Enum::NotAllowed, kNoReport, R"(.kube/config: permission denied)", "Your user cannot write its kubeconfig. Run: 'sudo chown $USER $HOME/.kube/config && chmod 600 $HOME/.kube/config'", "", {}},
    {"HOST_JUJU_LOCK_PERMISSION", 37, "linux", kNone, kNoReport, R"(unable to open /tmp/juju.*: permission denied)", "Lock files of another user are in the way. Remove the stale /tmp/juju-* files, or run 'sudo sysctl fs.protected_regular=0'.", "", {}},
    {"HOST_DOCKER_CHROMEOS", 36, "", kNone, kNoReport, R"(Container.*is not running.*chown docker:docker)", "The Linux container of ChromeOS cannot run the docker driver. Use a virtual machine with 'lindmoor start --driver=none' inside it instead.", "", {}},
    {"HOST_CGROUP_NOT_SUPPORTED", 36, "linux", kNone, kNoReport, R"(Failed to start ContainerManager" err="Unit kubepods.slice already exists.)", "The cgroups of an earlier kubelet are in the way. Run 'lindmoor delete', then start again with '--extra-config=kubelet.cgroup-driver=systemd'.", "", {}},
    {"HOST_ROOT_CGROUP", 36, "linux", kNone, kNoReport, R"(Failed to start ContainerManager" err="failed to initialize top level QOS containers: root container [kubepods] doesn't exist)", "The kubelet's root cgroup is missing. Run 'lindmoor delete' and 'lindmoor start' again; if it recurs, start with '--force-systemd'.", "", {}},
    {"HOST_PIDS_CGROUP", 36, "linux", kNone, kNoReport, R"(failed to find subsystem mount for required subsystem: pids)", "The host kernel lacks the pids cgroup controller that Kubernetes needs. Use a kernel with CONFIG_CGROUP_PIDS, or a VM driver such as 'lindmoor start --driver=kvm2'.", "", {}},
    {"HOST_HOME_PERMISSION", 37, "", kNone, kNoReport, R"(/.lindmoor/.*: permission denied)", "", "", {}},  // the named reason HostHomePermission, copied at Init
    {"HOST_CPU_DELEGATION", 36, "linux", kNone, kNoReport, R"(UserNS: cpu controller needs to be delegated)", "Delegate the cpu controller to your user: create /etc/systemd/system/user@.service.d/delegate.conf with '[Service]' and 'Delegate=cpu cpuset io memory pids', run 'sudo systemctl daemon-reload', then 'lindmoor start' again.", "/docs/drivers/rootless/", {}},
};

// PR_DOCKER_MOUNTS_EOF stands here twice with the same pattern, so that macOS and Windows users
// land on different sections of the docs page. For "docker: Mounts denied: EOF" a darwin host gets
// the first row and a windows host the second. A linux host gets the first row too, as the
// fallback: the system column ranks matching rows and does not shut any out. PR_VBOX_BLOCKED and
// PR_VBOX_80004005 overlap in the same way, the second being the narrower text for linux.
const Row kProviderIssues[] = {
    {"PR_PRECREATE_EXIT_1", 60, "", kNone, kNoReport, R"(precreate: exit status 1)", "The driver's pre-create check failed. Run 'lindmoor start --alsologtostderr -v=7' to see why, and fix what it reports.", "", {}},
    {"PR_DOCKER_IP_CONFLICT", 60, "linux", kNone, kNoReport, R"(cannot find cgroup mount destination: unknown)", "A Docker network may conflict with the cluster's. Run 'docker network prune', then 'lindmoor delete' and 'lindmoor start'.", "", {}},
    {"PR_DOCKER_CGROUP_MOUNT", 60, "linux", kNone, kNoReport, R"(cannot find cgroup mount destination: unknown)", "Docker cannot mount the host's cgroups. Restart Docker with 'sudo systemctl restart docker'; if that does not help, reboot the host.", "", {}},
    {"PR_DOCKER_READONLY_VOL", 60, "", kNone, kNoReport, R"(mkdir /var/lib/docker/volumes.*: read-only file system)", "Docker's storage is read-only. Check that the file system under /var/lib/docker is mounted read-write and not full, then restart Docker.", "", {}},
    {"PR_DOCKER_NO_SSH", 62, "", kNone, kNoReport, R"(executing "" at <index (index .NetworkSettings.Ports "22/tcp") 0>)", "The container did not publish its SSH port. Restart Docker, then run 'lindmoor delete' and 'lindmoor start'.", "", {}},
    {"PR_DOCKER_MOUNTS_EOF", 60, "darwin", kNone, kNoReport, R"(docker:.*Mounts denied: EOF)", "Reset Docker to factory defaults", "/docs/drivers/docker/#mounts-denied-on-macos", {8832}},
    {"PR_DOCKER_MOUNTS_EOF", 60, "windows", kNone, kNoReport, R"(docker:.*Mounts denied: EOF)", "Reset Docker to factory defaults", "/docs/drivers/docker/#mounts-denied-on-windows", {8832}},
    {"PR_DOCKER_VER_UNSUPPORTED", 60, "", kNone, kNoReport, R"(unexpected "=" in operand)", "This Docker is too old for lindmoor. Upgrade Docker to a current release.", "", {}},
    {"PR_DOCKER_FILE_SHARING", 60, "windows", kNone, kNoReport, R"(Post "http://ipc/filesharing/share": context deadline exceeded)", "", "/docs/drivers/docker/#file-sharing", {}},  // advice built at Init
    {"PR_HYPERKIT_NO_IP", 60, "darwin", kNone, kNoReport, R"(IP address never found in dhcp leases file Temporary Error: Could not find an IP address for)", "The hyperkit VM got no address. Remove stale entries from /var/db/dhcpd_leases or stop other VMs' DHCP servers, then run 'lindmoor delete' and 'lindmoor start'.", "", {}},
    {"PR_HYPERKIT_NOT_FOUND", 65, "darwin", kNone, kNoReport, R"(Driver "hyperkit" not found.)", "Install the hyperkit driver, or choose another driver with --driver.", "/docs/drivers/hyperkit/", {}},
    {"PR_HYPERKIT_VMNET_FRAMEWORK", 60, "darwin", kNone, kNoReport, R"(error from vmnet.framework: -1)", "The vmnet framework of macOS failed. Reboot the Mac, or use another driver such as 'lindmoor start --driver=docker'.", "", {}},
    {"PR_HYPERKIT_CRASHED", 60, "darwin", kNone, kNoReport, R"(hyperkit crashed!)", "Run 'lindmoor delete' and 'lindmoor start' again; if hyperkit keeps crashing, use another driver such as --driver=docker.", "", {}},
    {"PR_HYPERV_AS_ADMIN", 67, "windows", kNone, kNoReport, R"(Hyper-v commands have to be run as an Administrator)", "Run lindmoor from an Administrator terminal, or add your user to the 'Hyper-V Administrators' group and sign in again.", "/docs/drivers/hyperv/", {}},
    {"PR_HYPERV_NEEDS_ESC", 67, "windows", kNone, kNoReport, R"(The requested operation requires elevation.)", "Run lindmoor from an elevated (Administrator) terminal.", "", {}},
    {"PR_POWERSHELL_CONSTRAINED", 67, "windows", kNone, kNoReport, R"(MethodInvocationNotSupportedInConstrainedLanguage)", "PowerShell runs in Constrained Language Mode. Ask your administrator to allow Full Language Mode for lindmoor, or use another driver.", "", {}},
    {"PR_HYPERV_MODULE_NOT_INSTALLED", 65, "windows", kNone, kNoReport, R"(Hyper-V PowerShell Module is not available)", "Enable the Hyper-V PowerShell module as Administrator: 'Enable-WindowsOptionalFeature -Online -FeatureName Microsoft-Hyper-V-Management-PowerShell'.", "", {}},
    {"PR_KVM_MISSING_NETWORK", 60, "linux", kNone, kNoReport, R"(Message='Network not found: no network with matching name)", "The libvirt network is missing. Start the default network with 'virsh net-start default', or run 'lindmoor delete' so that lindmoor creates its own.", "", {}},
    {"PR_KVM_USER_PERMISSION", 67, "linux", Enum::NotAllowed, kNoReport, R"(libvirt group membership check failed)", "Add your user to the libvirt group with 'sudo usermod -aG libvirt $USER', then log out and in again.", "/docs/drivers/kvm2/", {}},
    {"PR_KVM_CAPABILITIES", 69, "linux", kNone, kNoReport, R"(invalid argument: could not find capabilities for domaintype=kvm)", "KVM is not available. Enable virtualization in the BIOS and check that the kvm module is loaded ('lsmod | grep kvm').", "", {}},
    {"PR_KVM_SOCKET", 69, "linux", kNone, kNoReport, R"(error connecting to libvirt socket)", "libvirtd is not running. Start it with 'sudo systemctl start libvirtd', then run 'lindmoor start' again.", "", {}},
    {"PR_KVM_ISO_PERMISSION", 67, "linux", kNone, kNoReport, R"(boot2docker.iso.*Permission denied)", "libvirt cannot read the machine image. Let the libvirt-qemu user read $HOME/.lindmoor/machines, then run 'sudo systemctl restart libvirtd'.", "", {}},
    {"PR_KVM_NET_XML", 68, "linux", kNone, kNoReport, R"(not supported by the connection driver: virNetworkDefineXML)", "This libvirt lacks network support. Install its network driver (libvirt-daemon-driver-network) and restart libvirtd.", "", {}},
    {"PR_KVM_MSR", 60, "linux", kNone, kNoReport, R"(qemu unexpectedly closed the monitor.*failed to set MSR)", "QEMU could not set a CPU register. Upgrade the host kernel, or load kvm with 'ignore_msrs=1' and run 'lindmoor start' again.", "", {}},
    {"PR_KVM_CREATE_BUSY", 51, "linux", kNone, kNoReport, R"(KVM_CREATE_VM.* failed:.* Device or resource busy)", "Another hypervisor, such as VirtualBox, is conflicting with KVM. Please stop the other hypervisor, or use --driver to switch to it.", "", {4913}},
    {"PR_VBOX_BLOCKED", 67, "darwin", kNone, kNoReport, R"(NS_ERROR.*0x80004005)", "macOS blocked the VirtualBox kernel extension. Allow it in System Settings > Privacy & Security, then reboot.", "", {}},
    {"PR_VBOX_MODULE", 63, "", kNone, kNoReport, R"(vboxdrv kernel module is not loaded)", "Load the VirtualBox kernel module with 'sudo /sbin/vboxconfig', then run 'lindmoor start' again.", "", {}},
    {"PR_VBOX_DEVICE_MISSING", 63, "", kNone, kNoReport, R"(vboxdrv does not exist)", "Reinstall VirtualBox and reboot, so that its kernel module and device are set up.", "", {}},
    {"PR_VBOX_HARDENING", 61, "windows", kNone, kNoReport, R"(terminated unexpectedly.*VBoxHardening)", "Software on this host interferes with the hardening of VirtualBox. Disable it, reinstall VirtualBox, or use another driver such as --driver=hyperv.", "", {}},
    {"PR_VBOX_80004005", 60, "linux", kNone, kNoReport, R"(terminated unexpectedly.*NS_ERROR.*0x80004005)", "VirtualBox could not start the VM. Run 'lindmoor delete' and 'lindmoor start' again; if it recurs, reinstall VirtualBox.", "", {}},
    {"PR_VBOX_HYPERV_64_BOOT", 61, "", kNone, kNoReport, R"(VirtualBox won't boot a 64bits VM when Hyper-V is activated)", "Turn Hyper-V off ('bcdedit /set hypervisorlaunchtype off' and reboot), or use it: 'lindmoor start --driver=hyperv'.", "", {}},
    {"PR_VBOX_HYPERV_CONFLICT", 61, "", kNone, kNoReport, R"(vrc=VERR_NEM_VM_CREATE)", "VirtualBox and Hyper-V conflict. Turn Hyper-V off ('bcdedit /set hypervisorlaunchtype off' and reboot), or use 'lindmoor start --driver=hyperv'.", "", {}},
    {"PR_VBOXMANAGE_NOT_FOUND", 65, "", kNone, kNoReport, R"(VBoxManage not found. Make sure VirtualBox is installed and VBoxManage is in the path)", "Install VirtualBox and put VBoxManage on your PATH, or choose another driver with --driver.", "/docs/drivers/virtualbox/", {}},
    {"PR_QEMU_SOCKET_VMNET_DENIED", 60, "", kNone, kNoReport, R"(Failed to connect to "/var/run/socket_vmnet": Permission denied)", "socket_vmnet runs as root and its socket is not open to you. Start its service with sudo, or use '--network=user'.", "", {}},
};

// Three rows here ask for an issue report: DRV_CORRUPT, DRV_EXITED_1 and DRV_MISSING_ADDRESS.
// DRV_RESTART_NO_IP and DRV_NO_IP end in the same words and differ only in what stands before
// them, so those opening words must stay in the patterns. The raw strings keep the backslash of \d
// for RE2; in an ordinary literal it would have to be doubled.
const Row kDriverIssues[] = {
    {"DRV_CORRUPT", 50, "", kNone, kReport, R"(Error attempting to get plugin server address for RPC)", "The driver's plug-in program is broken or outdated. Reinstall the driver, or choose another with --driver.", "", {}},
    {"DRV_EXITED_1", 50, "", kNone, kReport, R"(Unable to start VM: start: exit status 1)", "The driver could not start the VM. Run 'lindmoor delete', then 'lindmoor start --alsologtostderr -v=7' to see why.", "", {}},
    {"DRV_REGISTRY_NOT_FOUND", 56, "", kNone, kNoReport, R"(registry: driver not found)", "This lindmoor does not know the driver. Upgrade lindmoor, or pick a supported driver with --driver.", "", {}},
    {"DRV_MISSING_ADDRESS", 50, "", kNone, kReport, R"(new host: dial tcp: missing address)", "The driver gave no address for the machine. Run 'lindmoor delete' and 'lindmoor start' again.", "", {}},
    {"DRV_CREATE_TIMEOUT", 52, "", kNone, kNoReport, R"(create host timed out in \d)", "Creating the machine took too long. Try again with fewer other VMs running or more free resources on the host.", "", {}},
    {"DRV_IMAGE_ARCH_UNSUPPORTED", 56, "linux", kNone, kNoReport, R"(Error: incompatible image architecture)", "The machine image does not fit this host's CPU architecture. Use the lindmoor build for your architecture, or another driver with --driver.", "", {}},
    {"DRV_HYPERV_NO_VSWITCH", 58, "windows", kNone, kNoReport, R"(no External vswitch found. A valid vswitch must be available for this command to run.)", "Create an external virtual switch in Hyper-V Manager and name it with '--hyperv-virtual-switch'.", "", {}},
    {"DRV_HYPERV_VSWITCH_NOT_FOUND", 54, "windows", kNone, kNoReport, R"(precreate: vswitch.*not found)", "The switch named with --hyperv-virtual-switch does not exist. Check its name with 'Get-VMSwitch' in PowerShell.", "", {}},
    {"DRV_HYPERV_POWERSHELL_NOT_FOUND", 59, "windows", kNone, kNoReport, R"(Powershell was not found in the path)", "Add the folder of powershell.exe to your PATH, then run 'lindmoor start' again.", "", {}},
    {"DRV_HYPERV_FILE_DELETE", 51, "windows", kNone, kNoReport, R"(Unable to remove machine directory)", "A file of the machine is still in use. Stop the VM in Hyper-V Manager, close programs that use its files, then run 'lindmoor delete' again.", "", {}},
    {"DRV_HYPERKIT_RENEWAL", 50, "", kNone, kNoReport, R"(new-ing Hyperkit)", "The hyperkit driver failed to create the VM. Run 'lindmoor delete --purge' and 'lindmoor start' again, or use --driver=docker.", "", {}},
    {"DRV_KVM2_NOT_FOUND", 55, "linux", kNone, kNoReport, R"(Driver "kvm2" not found. Do you have the plugin binary .* accessible in your PATH)", "Install the kvm2 driver plug-in and put it on your PATH, or choose another driver with --driver.", "/docs/drivers/kvm2/", {}},
    {"DRV_RESTART_NO_IP", 52, "", kNone, kNoReport, R"(Error starting stopped host: Machine didn't return an IP after \d+ seconds)", "The restarted machine got no address. Run 'lindmoor delete' and 'lindmoor start' to recreate it.", "", {}},
    {"DRV_NO_IP", 52, "linux", kNone, kNoReport, R"(Error in driver during machine creation: Machine didn't return an IP after \d+ seconds)", "The new machine got no address. Check that the libvirt network is active ('virsh net-list --all'), then run 'lindmoor delete' and 'lindmoor start'.", "", {}},
};

// No row here names an operating system, so among these rows order alone decides. An error that
// holds both the failed handshake of IF_SSH_AUTH and "waiting for SSH to be available" exits with
// 78, not with the 72 of IF_SSH_TIMEOUT, because the more telling row comes first. Keep the
// general wait message at the end when adding rows.
const Row kLocalNetworkIssues[] = {
    {"IF_SSH_AUTH", 78, "", kNone, kNoReport, R"(ssh: handshake failed: ssh: unable to authenticate.*, no supported methods remain)", "The machine refused lindmoor's SSH key. Run 'lindmoor delete' and 'lindmoor start' to recreate the machine and its key.", "", {}},
    {"IF_SSH_NO_RESPONSE", 78, "", kNone, kNoReport, R"(dial tcp .*:22: connectex: A connection attempt failed because the connected party did not properly respond)", "The machine does not answer on SSH. Check that no firewall or VPN blocks its network, then run 'lindmoor delete' and 'lindmoor start'.", "", {}},
    {"IF_HOST_CIDR_CONFLICT", 71, "", kNone, kNoReport, R"(host-only cidr conflicts with the network address of a host interface)", "Pick a host-only range that no host interface uses, for example 'lindmoor start --host-only-cidr=192.168.59.1/24'.", "", {}},
    {"IF_VBOX_NOT_VISIBLE", 75, "", kNone, kNoReport, R"(The host-only adapter we just created is not visible)", "Reboot the host so that the new host-only adapter of VirtualBox appears, then run 'lindmoor start' again.", "", {}},
    {"IF_VBOX_SAME_IP", 71, "", kNone, kNoReport, R"(VirtualBox is configured with multiple host-only adapters with the same IP)", "Remove the duplicate host-only adapters in the Host Network Manager of VirtualBox, then run 'lindmoor start' again.", "", {}},
    {"IF_VBOX_NOT_FOUND", 75, "", kNone, kNoReport, R"(ERR_INTNET_FLT_IF_NOT_FOUND)", "VirtualBox cannot find its host-only interface. Recreate the adapter in its Host Network Manager, or reinstall VirtualBox.", "", {}},
    {"IF_VBOX_UNSPECIFIED", 71, "", kNone, kNoReport, R"(Error setting up host only network on machine start.*Unspecified error)", "VirtualBox failed to set up the host-only network. Remove unused adapters in its Host Network Manager and reboot the host.", "", {}},
    {"IF_SSH_TIMEOUT", 72, "", kNone, kNoReport, R"(waiting for SSH to be available)", "The machine did not start SSH in time. Check that no firewall or VPN blocks its network, then run 'lindmoor delete' and 'lindmoor start'.", "", {}},
};

// The bar in INET_DOWNLOAD_BLOCKED splits the whole pattern, so "iso: failed to download" is
// enough by itself, as is "download" followed later on the line by "host has failed to respond".
// In INET_DEFAULT_ROUTE the brackets limit the choice to the first word. That row is also the only
// one here tied to a system, so on linux it beats a row above it that fits the same text.
const Row kInternetIssues[] = {
    {"INET_GCR_UNAVAILABLE", 49, "", kNone, kNoReport, R"(k8s.gcr.io\.*443: connect: invalid argument)", "The image registry cannot be reached. Check your proxy settings (HTTPS_PROXY), or pick a reachable mirror with '--image-repository'.", "", {}},
    {"INET_RESET_BY_PEER", 49, "", kNone, kNoReport, R"(Error downloading .*connection reset by peer)", "A download was cut off by the network. Check your connection or proxy, then run the command again.", "", {}},
    {"INET_DOWNLOAD_TIMEOUT", 42, "", kNone, kNoReport, R"(Error downloading .*timeout)", "A download timed out. Check your connection or proxy (HTTPS_PROXY), then run the command again.", "", {}},
    {"INET_TLS_OVERSIZED", 41, "", kNone, kNoReport, R"(tls: oversized record received with length)", "A proxy answers HTTPS requests with plain HTTP. Point HTTPS_PROXY at a proxy that handles HTTPS, or unset it.", "", {}},
    {"INET_DOWNLOAD_BLOCKED", 42, "", kNone, kNoReport, R"(iso: failed to download|download.*host has failed to respond)", "The download host did not respond. Check your firewall and proxy settings, or try again later.", "", {}},
    {"INET_PULL_TIMEOUT", 42, "", kNone, kNoReport, R"(ImagePull.*Timeout exceeded while awaiting headers)", "Pulling an image timed out. Check the machine's connection and proxy settings, or pick a nearer mirror with '--image-repository'.", "", {}},
    {"INET_LOOKUP_HOST", 48, "", kNone, kNoReport, R"(dial tcp: lookup.*: no such host)", "A host name could not be resolved. Check your DNS settings, and hand your proxy on with '--docker-env HTTPS_PROXY=...' if you use one.", "", {}},
    {"INET_PROXY_CONFUSION", 48, "", kNone, kNoReport, R"(http: server gave HTTP response to HTTPS client)", "A registry or proxy speaks HTTP where HTTPS was expected. Mark the registry with '--insecure-registry', or correct the proxy address in HTTPS_PROXY.", "/docs/handbook/proxy/", {}},
    {"INET_NOT_TLS", 48, "", kNone, kNoReport, R"(tls: first record does not look like a TLS handshake)", "A proxy or registry answered without TLS. Check that HTTPS_PROXY names the proxy with an http:// address, then try again.", "/docs/handbook/proxy/", {}},
    {"INET_PROXY_503", 48, "", kNone, kNoReport, R"(proxy.*unexpected response code: 503)", "The proxy refused the connection (503). Check the proxy, or add the host to NO_PROXY.", "/docs/handbook/proxy/", {}},
    {"INET_DEFAULT_ROUTE", 45, "linux", kNone, kNoReport, R"((No|from) default routes)", "The host has no default network route. Connect to a network or add a default route, then run 'lindmoor start' again.", "", {}},
};

// Narrow patterns go before wide ones. "copying pub key: open /tmp/x: no such file or directory"
// fits GUEST_KIC_CP_PUBKEY and also GUEST_PROVISION_CP_PUBKEY near the end; the first gives the
// user advice, while the second has none and only catches what is left, such as "copying pub key:
// permission denied". An identifier does not single out a row: GUEST_NOT_FOUND and
// GUEST_STORAGE_DRIVER_BTRFS each appear twice, with different patterns.
const Row kGuestIssues[] = {
    {"GUEST_PROVISION_NOSPACE", 26, "", kNone, kNoReport, R"(no space left on device)", "Ensure you have at least 20GB of free disk space.", "", {}},
    {"GUEST_KIC_CP_PUBKEY", 80, "", kNone, kNoReport, R"(copying pub key:*.* no such file or directory)", "Ensure the tmp directory path is writable to the current user.", "", {10772}},
    {"GUEST_KVM2_NO_DOMAIN", 85, "linux", kNone, kNoReport, R"(no domain with matching name)", "The VM that lindmoor is configured for no longer exists. Run 'lindmoor delete'", "", {3636}},
    {"GUEST_PORT_IN_USE", 81, "linux", kNone, kNoReport, R"(ERROR Port-.*is in use)", "kubeadm detected a TCP port conflict with another process: probably another local Kubernetes installation. Run lsof -p<port> to find the process and kill it", "", {5484}},
    {"GUEST_DOES_NOT_EXIST", 85, "", kNone, kNoReport, R"(machine does not exist)", "Run 'lindmoor delete' to delete the stale VM, or and ensure that lindmoor is running as the same user you are issuing this command with", "", {3864, 6087}},
    {"GUEST_NOT_FOUND", 85, "", kNone, kNoReport, R"(Machine does not exist for api.Exists)", "Your lindmoor vm is not running, try lindmoor start.", "", {4889}},
    {"GUEST_IP_NOT_FOUND", 83, "", kNone, kNoReport, R"(Error getting ssh host name for driver: IP not found)", "The lindmoor VM is offline. Please run 'lindmoor start' to start it again.", "", {3849, 3648}},
    {"GUEST_UNSIGNED_CERT", 88, "", kNone, kNoReport, R"(not signed by CA certificate ca: crypto/rsa: verification error)", "Try 'lindmoor delete' to force new SSL certificates to be installed", "", {6596}},
    {"GUEST_VBOX_NO_VM", 85, "", kNone, kNoReport, R"(Could not find a registered machine named)", "The VM that lindmoor is configured for no longer exists. Run 'lindmoor delete'", "", {4694}},
    {"GUEST_FILE_IN_USE", 81, "windows", kNone, kNoReport, R"(The process cannot access the file because it is being used by another process)", "Another program is using a file required by lindmoor. If you are using Hyper-V, try stopping the lindmoor VM from within the Hyper-V manager", "/docs/drivers/hyperv/", {7300}},
    {"GUEST_NOT_FOUND", 85, "", kNone, kNoReport, R"(config.json: The system cannot find the file specified)", "lindmoor is missing files relating to your guest environment. This can be fixed by running 'lindmoor delete'", "", {9130}},
    {"GUEST_SSH_CERT_NOT_FOUND", 85, "", kNone, kNoReport, R"(id_rsa: no such file or directory)", "lindmoor is missing files relating to your guest environment. This can be fixed by running 'lindmoor delete'", "", {9130}},
    {"GUEST_CONFIG_CORRUPT", 88, "", kNone, kNoReport, R"(configuration.*corrupt)", "The existing node configuration appears to be corrupt. Run 'lindmoor delete'", "", {9175}},
    {"GUEST_STORAGE_DRIVER_BTRFS", 86, "", kNone, kNoReport, R"('/var/lib/dpkg': No such file or directory)", "This is a known issue with BTRFS storage driver, there is a workaround, please checkout the issue on GitHub", "", {11235}},
    {"GUEST_STORAGE_DRIVER_BTRFS", 86, "", kNone, kNoReport, R"(unsupported graph driver: btrfs)", "lindmoor does not support the BTRFS storage driver yet, there is a workaround, add the following flag to your start command `--feature-gates=\"LocalStorageCapacityIsolation=false\"`", "", {7923}},
    {"GUEST_INCORRECT_ARCH", 86, "", kNone, kNoReport, R"(qemu: uncaught target signal 11 (Segmentation fault) - core dumped)", "You might be using an amd64 version of lindmoor on a Apple Silicon Mac, use the arm64 version of lindmoor instead", "", {10243}},
    {"GUEST_CNI_INCOMPATIBLE", 86, "", kNone, kNoReport, R"(bridge CNI is incompatible with multi-node clusters)", "Bridge CNI is incompatible with multi-node clusters, use a different CNI", "", {}},
    {"GUEST_PROVISION_ACQUIRE_LOCK", 80, "", kNone, kNoReport, R"(failed to acquire bootstrap client lock)", "Please try purging lindmoor using `lindmoor delete --all --purge`", "", {11022}},
    {"GUEST_PROVISION_CP_PUBKEY", 80, "", kNone, kNoReport, R"(copying pub key)", "", "", {}},
    {"GUEST_PROVISION_EXIT_UNEXPECTED", 80, "", kNone, kNoReport, R"(exited unexpectedly)", "", "", {}},
};

const Row kRuntimeIssues[] = {
    {"RT_DOCKER_RESTART", 90, "", kNone, kNoReport, R"(systemctl -f restart docker)", "Remove the invalid --docker-opt or --insecure-registry flag if one was provided", "", {7070}},
    {"RT_DOCKER_UNAVAILABLE", 99, "", kNone, kNoReport, R"(Error configuring auth on host: OS type not recognized)", "Docker inside the VM is unavailable. Try running 'lindmoor delete' to reset the VM.", "", {3952}},
    {"RT_DOCKER_EXIT_1", 95, "linux", kNone, kNoReport, R"(sudo systemctl start docker: exit status 1)", "Either systemctl is not installed, or Docker is broken. Run 'sudo systemctl start docker' and 'journalctl -u docker'", "/docs/runtimes/docker/#troubleshooting", {2704, 4498}},
    {"RT_DOCKER_EXIT_5", 99, "linux", kNone, kNoReport, R"(sudo systemctl start docker: exit status 5)", "Ensure that Docker is installed and healthy: Run 'sudo systemctl start docker' and 'journalctl -u docker'. Alternatively, select another value for --driver", "/docs/runtimes/docker/#troubleshooting", {5532}},
    {"RT_DOCKER_MISSING_CRI_DOCKER_NONE", 99, "linux", kNone, kNoReport, R"(Unit file cri-docker\.socket does not exist)", "Using Kubernetes v1.24+ with the Docker runtime requires cri-docker to be installed", "/docs/runtimes/docker/#cri-dockerd", {14410}},
    {"RT_DOCKER_MISSING_CRI_DOCKER", 99, "", kNone, kNoReport, R"(cannot stat '\/var\/run\/cri-dockerd\.sock': No such file or directory)", "This cluster was created before lindmoor v1.26.0 and doesn't have cri-docker installed. Please run 'lindmoor delete' and then start lindmoor again", "", {14410}},
    {"RT_CRIO_EXIT_5", 99, "linux", kNone, kNoReport, R"(sudo systemctl restart crio: exit status 5)", "Ensure that CRI-O is installed and healthy: Run 'sudo systemctl start crio' and 'journalctl -u crio'. Alternatively, use --container-runtime=docker", "/docs/runtimes/cri-o/#troubleshooting", {5532}},
};

// K8S_APISERVER_TIMEOUT and K8S_DNS_TIMEOUT share the phrase "timed out waiting for the condition"
// and are told apart only by the word before it. K8S_KUBELET_NOT_RUNNING accepts two wordings of
// one message, "is not running" and "isn't running". The two rows that ask for an issue report are
// K8S_INVALID_CERT_HOSTNAME and K8S_UNHEALTHY_CONTROL_PLANE.
const Row kControlPlaneIssues[] = {
    {"K8S_APISERVER_MISSING", 105, "", kNone, kNoReport, R"(apiserver process never appeared)", "The API server did not start. Look for the cause with 'lindmoor logs', then run 'lindmoor delete' and 'lindmoor start'.", "", {}},
    {"K8S_APISERVER_TIMEOUT", 102, "", kNone, kNoReport, R"(apiserver: timed out waiting for the condition)", "The API server did not become healthy in time. Give the cluster more resources with --memory and --cpus, or look at 'lindmoor logs'.", "", {}},
    {"K8S_DNS_TIMEOUT", 102, "", kNone, kNoReport, R"(dns: timed out waiting for the condition)", "Cluster DNS did not become ready. Check the coredns pods with 'lindmoor kubectl -- -n kube-system get pods', and your proxy settings.", "", {}},
    {"K8S_KUBELET_NOT_RUNNING", 109, "linux", kNone, kNoReport, R"(The kubelet is not running|kubelet isn't running)", "The kubelet does not run. Read 'journalctl -xeu kubelet' on the node ('lindmoor ssh'); a cgroup driver mismatch is a common cause: try '--extra-config=kubelet.cgroup-driver=systemd'.", "", {}},
    {"K8S_INVALID_DNS_DOMAIN", 108, "", kNone, kNoReport, R"(dnsDomain: Invalid)", "Choose a valid DNS domain (lower-case letters, digits, '-' and '.'), for example 'lindmoor start --dns-domain=cluster.local'.", "", {}},
    {"K8S_INVALID_CERT_HOSTNAME", 108, "", kNone, kReport, R"(apiServer.certSANs: Invalid value)", "Use only valid host names and IP addresses in --apiserver-names and --apiserver-ips.", "", {}},
    {"K8S_UNHEALTHY_CONTROL_PLANE", 102, "", kNone, kReport, R"(controlPlane never updated to)", "The control plane did not become healthy. Run 'lindmoor delete' and 'lindmoor start'; if it recurs, attach the output of 'lindmoor logs' to an issue.", "", {}},
};

// This table is searched last and its rows name no system, so one of them is returned only when no
// row of the ten tables before it fits the text.
const Row kServiceIssues[] = {
    {"SVC_ENDPOINT_NOT_FOUND", 115, "", kNone, kNoReport, R"(Could not find finalized endpoint being pointed to by)", "The service has no ready endpoints. Check that its pods run ('lindmoor kubectl -- get pods') and that its selector matches them.", "", {}},
    {"SVC_OPEN_NOT_FOUND", 115, "", kNone, kNoReport, R"(Error opening service.*not found)", "The service does not exist. List the services with 'lindmoor service list' and check the name and namespace (-n).", "", {}},
    {"SVC_DASHBOARD_ROLE_REF", 117, "", kNone, kNoReport, R"(dashboard.*cannot change roleRef)", "The role binding of an older dashboard is in the way. Delete it with 'lindmoor kubectl -- delete clusterrolebinding kubernetes-dashboard', then enable the dashboard again.", "", {}},
};

// clang-format on

struct Table {
  const char* name;
  // A view of one of the arrays above, whose length comes from the array's type, so a new row is
  // picked up without a count to update. The arrays have static storage, which keeps the view
  // valid for the whole run.
  std::span<const Row> rows;
};

// Search order.
const Table kTables[] = {
    {"programIssues", kProgramIssues},   {"resourceIssues", kResourceIssues},
    {"hostIssues", kHostIssues},         {"providerIssues", kProviderIssues},
    {"driverIssues", kDriverIssues},     {"localNetworkIssues", kLocalNetworkIssues},
    {"internetIssues", kInternetIssues}, {"guestIssues", kGuestIssues},
    {"runtimeIssues", kRuntimeIssues},   {"controlPlaneIssues", kControlPlaneIssues},
    {"serviceIssues", kServiceIssues},
};

// Splits the systems column at its commas. For "darwin,linux" the first pass finds the comma at 6,
// stores "darwin" and drops 7 characters; the second finds no comma, stores "linux" and stops.
// Blanks are not trimmed, so "darwin, linux" would yield " linux", which equals no system's name.
// Write the column without spaces.
std::vector<std::string> SplitOS(std::string_view list) {
  std::vector<std::string> out;
  // An empty column skips the loop and gives an empty list, which MatchKnownIssue can never match
  // to a system, so such a row can only become the fallback. A comma at the very end adds no empty
  // entry either, because nothing is left to split.
  while (!list.empty()) {
    size_t comma = list.find(',');
    // Without a further comma the position is npos, and substr then takes all that remains, so the
    // last name needs no branch of its own.
    out.emplace_back(list.substr(0, comma));
    // This has to come before the prefix is removed: npos + 1 wraps to 0, nothing would be
    // dropped, and the loop would store the same name forever.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// The one list that BuildKnownIssues fills and the lookups read. It is empty until then, which is
// why both lookups call Init first. There is no lock here: a rebuild must not overlap a lookup,
// since clearing the list would leave the lookup's pointers dangling.
std::vector<Match>& Rows() {
  // Created on the first call and never deleted, so no destructor runs at exit and code that runs
  // late in the shutdown can still look up an error.
  static auto* rows = new std::vector<Match>();
  return *rows;
}

}  // namespace

// Turns one table row into the form that is searched, with the system list split, the link
// completed and the pattern compiled. Doing this once while the list is built means that a lookup
// only has to run expressions that are ready.
Match MakeMatch(const Row& row) {
  Match m;
  m.ID = row.id;
  m.ExitCode = row.exit_code;
  m.Style = row.style;
  m.Advice = row.advice;
  // The docs column holds just the path, for example "/docs/drivers/", and the site is put in
  // front of it. An empty column must leave URL unset, or the user would be sent to the bare site
  // as if it explained the error. The test reads the first character, so the column may be empty
  // but not null.
  if (*row.doc != '\0') m.URL = std::string(settings::kDocsSite) + row.doc;
  for (int issue : row.issues) {
    // Zero stands for no issue, so a row written with {} adds nothing, even if its unused places
    // are filled with zeros. For {3864, 6087} both numbers go in, in the order of the table.
    if (issue != 0) m.Issues.push_back(issue);
  }
  m.NewIssueLink = row.issue_report;
  m.GOOS = SplitOS(row.goos);
  // The expression is held by a shared pointer because a Match is returned by value and an RE2
  // object cannot be copied; the copies share one compiled expression. Quiet stops RE2 from
  // logging a bad pattern itself, since the check below reports it along with the row's
  // identifier. The other options keep their defaults: UTF-8, and case matters.
  auto re = std::make_shared<re2::RE2>(row.pattern, re2::RE2::Quiet);
  // RE2 does not throw on a bad pattern. Matching against one simply returns false, so without
  // this check a mistyped row would never fit any error and nobody would notice. The check covers
  // every row when the list is built, not just the ones that a lookup reaches.
  if (!re->ok()) {
    platform::log::Fatal(fmt::format("known issue {}: pattern {} does not compile: {}", row.id,
                                     row.pattern, re->error()));
  }
  m.Regexp = std::move(re);
  return m;
}

// Builds the searchable list from the tables. The two arguments supply content that the tables
// cannot hold as plain text: a reason defined elsewhere, and advice that is put together at run
// time. Their rows have blank advice in the tables.
void BuildKnownIssues(const Kind& home_permission, std::string_view file_sharing_advice) {
  std::vector<Match>& rows = Rows();
  // Starting from an empty list lets a second call replace the rows; otherwise each one would be
  // there twice.
  rows.clear();
  // The order of kTables, and of the rows within each table, becomes the order of the list.
  // MatchKnownIssue goes by it, so moving a table or a row can change which reason an error gets.
  for (const Table& t : kTables) {
    for (const Row& row : t.rows) {
      Match m = MakeMatch(row);
      // Assigning through a Kind reference replaces only the base part of the Match with the named
      // reason; the members that Match itself declares keep what MakeMatch gave them. The row is
      // found by its identifier and nothing reports a miss, so renaming it in the table means
      // renaming it here.
      if (m.ID == "HOST_HOME_PERMISSION") static_cast<Kind&>(m) = home_permission;
      // Only the advice is replaced. The link built from the row's docs column stays, so the user
      // gets both. As above, the identifier has to agree with the one in the table.
      if (m.ID == "PR_DOCKER_FILE_SHARING") m.Advice = file_sharing_advice;
      rows.push_back(std::move(m));
    }
  }
}

namespace {

// The text with each byte that is not part of valid UTF-8 replaced by U+FFFD.
// The patterns are UTF-8, where "." matches a character and never a stray
// byte, and an error often holds a command's raw output.
std::string ValidUTF8(std::string_view text) {
  std::string out;
  // The size of the input is only a starting point. A replaced byte grows from one byte to three,
  // so "a", 0xFF, "b" turns from 3 bytes into 5 and the string may have to grow once more.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    // The length of the character at i, or 0 when no valid one starts there. The loop needs only
    // the length; cp is there because the call wants a place for the decoded value.
    size_t n = platform::text::DecodeRune(text, i, cp);
    if (n == 0) {
      platform::text::AppendRune(out, 0xFFFD);
      // Moves on by a single byte, so that a valid character right after a stray byte is still
      // found. The step is also what ends the loop, as a length of 0 would leave i where it is.
      ++i;
    } else {
      // Copies the character's own bytes without encoding it again, so valid text comes out
      // exactly as it went in.
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

// Looks for a more specific reason than r, the one the caller already has. The first fitting row
// that lists goos wins, wherever it stands; failing that, the first fitting row of all is taken.
// An empty result tells the caller to keep its own reason. The system is passed in and compared
// letter for letter, so it has to be spelled as in the tables: "darwin", "linux" or "windows".
std::optional<Match> MatchKnownIssue(const Kind& r, const platform::Error& err,
                                     std::string_view goos) {
  // Has to come before the first use of Rows(), because an empty list would look just like an
  // error that nobody knows. It runs on each lookup, so Init must tolerate being called again.
  Init();
  // The caller's reason can opt out of the search and is then kept whatever the error says.
  // Nothing else about r is used here.
  if (r.NoMatch) return std::nullopt;
  // Converted once, ahead of the loop, as each row is tried against the same text.
  const std::string text = ValidUTF8(err.Text());
  // Points into the list rather than holding a copy, so a row is copied only once it is known to
  // be the answer. That works because nothing in the loop changes the list.
  const Match* fallback = nullptr;
  for (const Match& m : Rows()) {
    // The expression is dereferenced just below, so an entry without one is logged and passed
    // over, and the rest of the rows are still tried. MakeMatch gives each row that it builds an
    // expression.
    if (m.Regexp == nullptr) {
      platform::log::Error("known issue has no regexp: {}", static_cast<const Kind&>(m));
      continue;
    }
    // The pattern may fit anywhere in the text, so a row needs only the telling piece of a long,
    // wrapped error and not the whole of it.
    if (!re2::RE2::PartialMatch(text, *m.Regexp)) continue;
    for (const std::string& os : m.GOOS) {
      // A row that names this system is as good as a match gets, so the search ends here, even if
      // an earlier row is already held as the fallback.
      if (os == goos) return m;
    }
    // Reached by rows for any system and by rows for other systems alike. Only the first is kept,
    // which is what makes the order of the tables count.
    if (fallback == nullptr) fallback = &m;
  }
  // The fallback may be used only after the whole list has been searched, because a row for this
  // very system could still come last.
  if (fallback != nullptr) return *fallback;
  return std::nullopt;
}

// Returns a copy of the whole list in search order, with the two rows filled in by
// BuildKnownIssues. A caller may sort or change its copy without affecting later lookups; the
// compiled expressions are shared with the original list.
std::vector<Match> knownIssues() {
  Init();
  return Rows();
}

}  // namespace lindmoor::reason
