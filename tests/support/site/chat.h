// The busy chat of the long-running benchmark: a WebSocket that posts a message at a steady pace,
// the images its messages show, and a switch that makes every chat quiet for a while.
#pragma once

#include <libsoup/soup.h>

#include "router.h"

namespace vorda::test_site {

// GET /__chat-image?n=N: an uncompressed 256x256 bitmap whose colours depend on N, so that no two
// messages show the same image (an engine that shared their decoded pixels would look smaller
// than it is). GET /__chat-quiet?on=1 stops every chat's messages, ?on=0 lets them flow again.
void register_chat_routes(Router& router);

// WebSocket /__chat-socket[?every_ms=N]: each connection gets a message every N ms (1000 by default,
// 10..60000), while the chat is not quiet. A message is a JSON object: "n" (from 1 for each
// connection), "from", "text"; every tenth carries "image" (a /__chat-image address) and every
// thirtieth "notify": true (the page shows a notification for it).
void add_chat_socket(SoupServer* server);

// The JSON text of message `n` of a chat.
std::string chat_message(unsigned n);

}  // namespace vorda::test_site
