#include "desktop/notifier.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <string>

namespace tw::desktop {

namespace {

class LibnotifyNotifier final : public Notifier {
 public:
  // Called from the job worker's thread: libnotify talks to the bus through GDBus,
  // which may be used from any thread.
  void notify(std::string_view title, std::string_view body) noexcept override {
    try {
      // Notification servers render the body as markup: a file name such as "a<b>.pdf"
      // must show as written, not as formatting.
      std::string t(title);
      gchar* b = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
      if (!b) return;
      NotifyNotification* n = notify_notification_new(t.c_str(), b, nullptr);
      g_free(b);
      if (!n) return;
      GError* err = nullptr;
      if (!notify_notification_show(n, &err) && err) g_error_free(err);
      g_object_unref(n);
    } catch (...) {
    }
  }
};


}  // namespace

std::unique_ptr<Notifier> desktop_notifier() {
  if (!session_bus_answers() || !notify_init("Tarnwerk")) return std::make_unique<SilentNotifier>();
  return std::make_unique<LibnotifyNotifier>();
}

bool session_bus_answers() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    if (err) g_error_free(err);
    return false;
  }
  g_object_unref(bus);
  return true;
}

}  // namespace tw::desktop
