/*
 * Starts one headless sway compositor per test process, running as "nobody" in a private temporary
 * folder, and waits until it publishes its client socket's name. It then attaches a virtual
 * pointer on a Wayland connection of its own. The constructor does every step in order (folder,
 * config, spawn through setpriv, wait for the name record, add the pointer), and any step that
 * fails returns early so that ready() stays false. Later calls go through message(), which runs
 * swaymsg against the control socket; window_of, move_pointer_to and click are built on it. The
 * destructor kills the compositor without running the main loop and removes the folder.
 */
#include "gui/support/headless_sway.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "gui/support/launcher_session.h"
#include "support/temp_home.h"

namespace veltrin::testing {

namespace {

using std::chrono::seconds;

// The desktop is larger than the launcher's window, so the pointer has somewhere to be away from
// it.
constexpr const char* kOutputSize = "1280x1024";

// mkdtemp replaces the XXXXXX in the string's own buffer, so the pattern becomes the folder's
// path; an empty path on failure stops the constructor.
std::filesystem::path make_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-sway-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

// The compositor's settings; the started command writes the client socket's name once the
// compositor takes clients, whole and then renamed into place.
std::string config_text(const std::filesystem::path& folder) {
    // Because the name is written to display.part and then moved, the "display" record only ever
    // appears whole, and a reader never sees part of a name.
    const std::string part = (folder / "display.part").string();
    const std::string done = (folder / "display").string();
    return std::string("output HEADLESS-1 resolution ") + kOutputSize +
           " position 0 0\n"
           "xwayland disable\n"
           "default_border none\n"
           "default_floating_border none\n"
           "for_window [app_id=\".*\"] floating enable\n"
           "exec printf %s \"$WAYLAND_DISPLAY\" > '" +
           part + "' && mv '" + part + "' '" + done + "'\n";
}

// Searches depth-first through both tiled and floating children and returns the first node with a
// matching pid. The position is the container's rect plus the window_rect offset, so a rect x of
// 100 and a window_rect x of 0 give 100; the size comes from window_rect alone.
std::optional<PixelBox> find_window(const nlohmann::json& node, int pid) {
    if (node.value("pid", 0) == pid && node.contains("rect") && node.contains("window_rect")) {
        const auto& outer = node["rect"];
        const auto& inner = node["window_rect"];
        return PixelBox{outer.value("x", 0) + inner.value("x", 0),
                        outer.value("y", 0) + inner.value("y", 0), inner.value("width", 0),
                        inner.value("height", 0)};
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        if (!node.contains(children))
            continue;
        for (const auto& child : node[children]) {
            if (auto found = find_window(child, pid))
                return found;
        }
    }
    return std::nullopt;
}

// The compositor's virtual pointer protocol, as far as this test uses it: the manager's first
// request makes a pointer device on the default seat.
const wl_interface virtual_pointer_interface = {
    "zwlr_virtual_pointer_v1", 1, 0, nullptr, 0, nullptr};
// Argument types for the request's signature "?on": an optional seat, then the new virtual pointer
// object.
const wl_interface* create_pointer_types[] = {&wl_seat_interface, &virtual_pointer_interface};
const wl_message pointer_manager_requests[] = {
    {"create_virtual_pointer", "?on", create_pointer_types}};
// Version 1, with one request and no events.
const wl_interface pointer_manager_interface = {"zwlr_virtual_pointer_manager_v1", 1, 1,
                                                pointer_manager_requests,          0, nullptr};

// Binds the manager at version 1 when the compositor advertises it, storing the proxy through
// `data`, which points at add_pointer_device's `manager`.
void found_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                  uint32_t) {
    if (std::string(interface) == pointer_manager_interface.name) {
        *static_cast<wl_proxy**>(data) =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &pointer_manager_interface, 1));
    }
}

void lost_global(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registry_listener = {found_global, lost_global};

// Created by get() and destroyed only by end().
std::unique_ptr<HeadlessSway> process_compositor;

}  // namespace

HeadlessSway& HeadlessSway::get() {
    if (!process_compositor)
        process_compositor = std::make_unique<HeadlessSway>();
    return *process_compositor;
}

void HeadlessSway::end() {
    process_compositor.reset();
}

// The first roundtrip lets the registry announce its globals, so found_global has run by the
// check; the manager is still null if the compositor lacks the protocol. Request opcode 0 with a
// null seat asks for the default seat. The second roundtrip returns only after the compositor has
// handled the creation.
bool HeadlessSway::add_pointer_device() {
    device_connection_.reset(wl_display_connect(socket_.c_str()));
    if (!device_connection_)
        return false;
    wl_display* connection = device_connection_.get();
    wl_registry* registry = wl_display_get_registry(connection);
    wl_proxy* manager = nullptr;
    wl_registry_add_listener(registry, &registry_listener, &manager);
    if (wl_display_roundtrip(connection) < 0 || manager == nullptr)
        return false;
    // Lives as long as the connection: the seat keeps its pointer for the test's life.
    wl_proxy_marshal_constructor(manager, 0, &virtual_pointer_interface, nullptr, nullptr);
    return wl_display_roundtrip(connection) >= 0;
}

// Each early return leaves socket_ empty or pointer_device_ false, which makes ready() report
// false.
HeadlessSway::HeadlessSway() : folder_(make_folder()) {
    const passwd* nobody = getpwnam("nobody");
    if (folder_.empty() || nobody == nullptr)
        return;
    // The folder serves as the compositor's home and runtime folder and holds the name record and
    // control socket, so it must belong to the user the compositor runs as.
    if (chown(folder_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
        return;
    const std::filesystem::path config = folder_ / "config";
    write_file(config, config_text(folder_));

    std::unique_ptr<GSubprocessLauncher, decltype(&g_object_unref)> launcher(
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                                G_SUBPROCESS_FLAGS_STDERR_SILENCE)),
        g_object_unref);
    // The environment is replaced entirely; HOME and XDG_RUNTIME_DIR both point at the folder.
    const std::string home = "HOME=" + folder_.string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + folder_.string();
    const std::string control = "SWAYSOCK=" + (folder_ / "control.sock").string();
    const char* path = std::getenv("PATH");
    // Falls back to a fixed search path when PATH is unset, so that setpriv can still find sway.
    const std::string search = std::string("PATH=") + (path != nullptr ? path : "/usr/bin:/bin");
    // No display device here: the headless backend with the software renderer and no input.
    const gchar* environment[] = {home.c_str(),
                                  runtime.c_str(),
                                  control.c_str(),
                                  search.c_str(),
                                  "WLR_BACKENDS=headless",
                                  "WLR_RENDERER=pixman",
                                  "WLR_LIBINPUT_NO_DEVICES=1",
                                  nullptr};
    g_subprocess_launcher_set_environ(launcher.get(), const_cast<gchar**>(environment));
    // setpriv switches to nobody's user and group ids and clears supplementary groups before
    // running sway.
    const std::string user = "--reuid=" + std::to_string(nobody->pw_uid);
    const std::string group = "--regid=" + std::to_string(nobody->pw_gid);
    // Ended with the test process however it ends.
    const gchar* argv[] = {"setpriv",     user.c_str(),   group.c_str(), "--clear-groups",
                           "--pdeathsig", "KILL",         "--",          "sway",
                           "-c",          config.c_str(), nullptr};
    process_ = g_subprocess_launcher_spawnv(launcher.get(), argv, nullptr);
    if (process_ == nullptr)
        return;
    // The callback sets ended_ when the compositor exits; `this` is handed over as user data.
    g_subprocess_wait_async(
        process_, nullptr,
        [](GObject*, GAsyncResult*, gpointer self) {
            static_cast<HeadlessSway*>(self)->ended_ = true;
        },
        this);
    const std::filesystem::path record = folder_ / "display";
    std::string name;
    // Polls for up to 30 seconds, ending early if the compositor has exited before writing its
    // name.
    LauncherSession::wait_until(
        [&] {
            name = read_file(record);
            return ended_ || !name.empty();
        },
        seconds(30));
    if (ended_ || name.empty())
        return;
    // The record holds only WAYLAND_DISPLAY's short name, so joining it to the runtime folder
    // gives the full socket path.
    socket_ = (folder_ / name).string();
    pointer_device_ = add_pointer_device();
}

// The pointer's connection is closed before the compositor is killed.
HeadlessSway::~HeadlessSway() {
    device_connection_.reset();
    if (process_ != nullptr) {
        // Waited for without running the main loop: its clients must not hear that it went.
        if (!ended_) {
            g_subprocess_force_exit(process_);
            g_subprocess_wait(process_, nullptr, nullptr);
        }
        g_object_unref(process_);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

// argv stores c_str() pointers into `control` and `arguments`, which outlive the subprocess call.
std::optional<std::string> HeadlessSway::message(const std::vector<std::string>& arguments) {
    std::vector<const gchar*> argv = {"swaymsg", "-s"};
    const std::string control = (folder_ / "control.sock").string();
    argv.push_back(control.c_str());
    for (const auto& argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    std::unique_ptr<GSubprocess, decltype(&g_object_unref)> call(
        g_subprocess_newv(argv.data(),
                          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                        G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                          nullptr),
        g_object_unref);
    if (!call)
        return std::nullopt;
    struct Answer {
        bool done = false;
        bool ok = false;
        std::string output;
    } answer;
    g_subprocess_communicate_utf8_async(
        call.get(), nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* answer = static_cast<Answer*>(data);
            gchar* out = nullptr;
            auto* process = G_SUBPROCESS(source);
            // If the output cannot be collected, ok stays false and the call answers nothing.
            if (g_subprocess_communicate_utf8_finish(process, result, &out, nullptr, nullptr)) {
                answer->ok = g_subprocess_get_successful(process);
                answer->output = out != nullptr ? out : "";
            }
            g_free(out);
            answer->done = true;
        },
        &answer);
    // On timeout the process is killed and the callback awaited once more, so it does not write
    // into `answer` after return.
    if (!LauncherSession::wait_until([&] { return answer.done; })) {
        g_subprocess_force_exit(call.get());
        LauncherSession::wait_until([&] { return answer.done; });
        return std::nullopt;
    }
    if (!answer.ok)
        return std::nullopt;
    return answer.output;
}

std::optional<PixelBox> HeadlessSway::window_of(int pid) {
    const auto tree = message({"-r", "-t", "get_tree"});
    if (!tree)
        return std::nullopt;
    // Parsing without exceptions: malformed output yields a discarded value instead of throwing.
    const auto parsed = nlohmann::json::parse(*tree, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return find_window(parsed, pid);
}

bool HeadlessSway::move_pointer_to(int x, int y) {
    return message({"seat", "-", "cursor", "set", std::to_string(x), std::to_string(y)})
        .has_value();
}

// The release is sent only if the press succeeded.
bool HeadlessSway::click() {
    return message({"seat", "-", "cursor", "press", "button1"}).has_value() &&
           message({"seat", "-", "cursor", "release", "button1"}).has_value();
}

}  // namespace veltrin::testing
