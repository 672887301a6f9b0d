#pragma once

#include "base/error.h"
#include "platform/handle.h"
#include "platform/session_event.h"

#include <functional>
#include <string_view>

namespace kalmera {

// The interface of this user in this session: owned, held for the life of the interface; not
// owned when one already runs, which has then been asked to open its page again; an error when
// the event's name is taken by someone else's object, which then claims nothing.
Expected<Claim> claimInterface();

// Serves the assistance page on loopback, opens the browser on it, then calls `pageOpened`,
// and ends the process when the lifetime is over; each later start that `claim` (from
// claimInterface; none when it could not be had) hears of opens the page again. The address carries a secret in its
// fragment, which only that page sends back. Returns only when the listener cannot be opened.
Error startLocalUI(const UniqueHandle& claim, const std::function<void()>& pageOpened = {});

// Asks Windows to open `address` in the default browser; failures are ignored.
void openBrowser(std::string_view address);

} // namespace kalmera
