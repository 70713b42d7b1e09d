#pragma once

#include <optional>
#include <string>

#include "vorda/shell/app.h"

namespace vorda::app {

// The call of the note-click script (page/note_click.js) that tells the page its notification
// `id` was clicked.
std::string note_click_script(int32_t id);

// The page id of a clicked notification in an action event, or nullopt when the event is not a
// click on the notification's body ("tap") or carries no usable id.
std::optional<int32_t> clicked_note_id(const shell::Json& action_event);

// Action listener of the notification service: a click on a desktop notification becomes the
// page event "vorda:note-click" in the main window. The window is not raised or focused.
void note_clicked(shell::AppHandle& app, const shell::Json& action_event);

}  // namespace vorda::app
