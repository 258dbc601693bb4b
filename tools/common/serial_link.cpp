/*
 * Reports a lost link once and reopens it from repeated Check calls, with tries at least kRetryMs
 * apart.
 */
#include "common/serial_link.h"

namespace kro::tools {

void LinkWatch::Lost() {
    if (lost_) return;
    lost_ = true;
    next_try_ = MonotonicMs() + kRetryMs;
    say_("lost the link on " + link_.name() + " (" + SystemErrorText(link_.last_error()) + "); waiting for it to come back");
}

bool LinkWatch::Check() {
    if (link_.is_open()) return true;
    Lost();
    if (MonotonicMs() < next_try_) return false;
    // Set before Open, so that a failed try also waits.
    next_try_ = MonotonicMs() + kRetryMs;
    if (!link_.Open()) return false;
    lost_ = false;
    say_("the link on " + link_.name() + " is back");
    return true;
}

}  // namespace kro::tools
