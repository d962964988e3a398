#pragma once
// A stand-in for the desktop portal's file chooser on the test's private session bus. It runs on
// a thread of its own and answers every OpenFile call the way it was told.

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrin::test_support {

class StandinPortal {
  public:
    // `close` answers 2, as a portal does when its dialog was closed with Escape or its close
    // button; `refuse` answers the call itself with an error, as a portal without a file chooser.
    enum class Answer { choose, cancel, close, refuse, vanish };

    struct Call {
        std::string parent_window;
        std::string title;
        bool directory = false;
        std::string current_folder;  // without its terminating NUL
        bool folder_nul_terminated = false;
        std::vector<std::string> other_options;
    };

    // Connects to the bus that DBUS_SESSION_BUS_ADDRESS names and owns the portal's name.
    StandinPortal(Answer answer, std::string chosen_uri);
    ~StandinPortal();
    StandinPortal(const StandinPortal&) = delete;
    StandinPortal& operator=(const StandinPortal&) = delete;

    std::vector<Call> calls() const;

  private:
    void run(std::promise<void> ready);
    void open_file(GDBusConnection* bus, GDBusMethodInvocation* invocation, GVariant* parameters);
    static void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer self);

    Answer answer_;
    std::string chosen_uri_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::thread thread_;
};

}  // namespace veltrin::test_support
