// Desktop notifications of the window's process through libnotify.
#pragma once

#include <memory>

#include "base/notifier.hpp"

namespace tw::desktop {

// The desktop's notification service where a session bus answers; otherwise a
// notifier that shows nothing, so a session without one runs on undisturbed.
std::unique_ptr<Notifier> desktop_notifier();

// True when a session bus answers; tray and notifications stay silent without one.
bool session_bus_answers();

}  // namespace tw::desktop
