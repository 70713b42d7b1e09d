#include "permissions/permission_requests.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <chrono>

#include "vorda/base/files.h"
#include "vorda/base/i18n.h"
#include "vorda/base/main_thread.h"

namespace vorda::shell {

namespace {

// The kind of a request the app may grant; nullopt for everything it never does (screen
// capture, device lists, pointer lock, storage access, anything the engine adds later).
std::optional<PermissionKind> kind_of(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) return std::nullopt;
        const bool audio = webkit_user_media_permission_is_for_audio_device(media);
        const bool video = webkit_user_media_permission_is_for_video_device(media);
        if (audio && video) return PermissionKind::CameraAndMicrophone;
        if (audio) return PermissionKind::Microphone;
        if (video) return PermissionKind::Camera;
        return std::nullopt;
    }
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Location;
    if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::Clipboard;
    return std::nullopt;
}

void settle(WebKitPermissionRequest* request, PermissionAnswer answer) {
    if (answer == PermissionAnswer::Allow)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
}

}  // namespace

PermissionRequests::PermissionRequests(WebKitWebView* view, GtkWindow* parent, Site site,
                                       const CommittedDocument& document, std::optional<std::string> answers_file)
    : m_view(view),
      m_parent(parent),
      m_site(std::move(site)),
      m_document(document),
      m_file(std::move(answers_file)),
      m_signals(view) {
    m_signals.connect<&PermissionRequests::on_permission_request>("permission-request", this);
    m_signals.connect<&PermissionRequests::on_query_permission_state>("query-permission-state", this);
}

gboolean PermissionRequests::on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query) {
    base::assert_main_thread();
    // Notifications: the site's origin holds the engine's permission from the start (the web
    // context grants it), and the answer says so; any other origin has none and is never asked.
    // Other kinds keep the engine's own answer.
    if (g_strcmp0(webkit_permission_state_query_get_name(query), "notifications") != 0) return FALSE;
    WebKitSecurityOrigin* asking = webkit_permission_state_query_get_security_origin(query);
    const base::GCharPtr text(asking ? webkit_security_origin_to_string(asking) : nullptr);
    const bool site = text && origin_of(text.get()) == origin_of(m_site.origin.c_str());
    webkit_permission_state_query_finish(query, site ? WEBKIT_PERMISSION_STATE_GRANTED : WEBKIT_PERMISSION_STATE_DENIED);
    return TRUE;
}

PermissionRequests::~PermissionRequests() {
    m_signals.disconnect();
    document_changed();
}

void PermissionRequests::document_changed() {
    while (!m_prompts.empty()) {
        for (auto& request : close(*m_prompts.back())) webkit_permission_request_deny(request.get());
    }
}

gboolean PermissionRequests::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request) {
    base::assert_main_thread();
    handle(request);
    return TRUE;
}

void PermissionRequests::handle(WebKitPermissionRequest* request) {
    const auto kind = kind_of(request);
    // The request does not say which frame asked; frames never reach here for these kinds (the
    // engine's permissions policy keeps them to the top document's origin unless the site
    // delegates, and the frame guard script refuses them in every frame), so the top document
    // is the one that asked: the committed one. While a load of another origin is pending (a
    // redirect moves the view's address before the old document is gone) nobody is asked.
    if (!m_document.settled(m_view)) {
        webkit_permission_request_deny(request);
        return;
    }
    switch (decide_permission(kind, m_document.origin(), m_site.origin, load())) {
        case PermissionDecision::Allow:
            webkit_permission_request_allow(request);
            return;
        case PermissionDecision::Deny:
            webkit_permission_request_deny(request);
            return;
        case PermissionDecision::Ask:
            ask(*kind, request);
            return;
    }
}

void PermissionRequests::ask(PermissionKind kind, WebKitPermissionRequest* request) {
    for (auto& prompt : m_prompts) {
        if (prompt->kind == kind) {
            prompt->requests.push_back(base::GObjectPtr<WebKitPermissionRequest>::retain(request));
            return;
        }
    }
    auto prompt = std::make_unique<Prompt>();
    prompt->owner = this;
    prompt->kind = kind;
    prompt->requests.push_back(base::GObjectPtr<WebKitPermissionRequest>::retain(request));
    const std::string question = permission_question(m_site.host, kind);
    GtkWidget* dialog = gtk_message_dialog_new(m_parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", question.c_str());
    prompt->dialog = base::GObjectPtr<GtkWidget>::retain(dialog);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             base::tr("The answer is remembered for this site."));
    gtk_window_set_title(GTK_WINDOW(dialog), question.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), base::tr("_Deny"), GTK_RESPONSE_REJECT, base::tr("_Allow"),
                           GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    // Neither button answers until the question has been on screen for a moment.
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, FALSE);
    gtk_dialog_set_response_sensitive(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT, FALSE);
    base::connect_member<&Prompt::on_response>(dialog, "response", prompt.get());
    base::connect_member<&Prompt::on_map>(dialog, "map", prompt.get());
    m_prompts.push_back(std::move(prompt));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

void PermissionRequests::Prompt::on_response(GtkDialog*, gint response) {
    base::assert_main_thread();
    // Closing the dialog is an answer too: the site is not allowed. This prompt goes with it.
    owner->answer(*this, response == GTK_RESPONSE_ACCEPT ? PermissionAnswer::Allow : PermissionAnswer::Deny);
}

void PermissionRequests::Prompt::on_map(GtkWidget*) {
    base::assert_main_thread();
    if (!arming.active()) arming.start(std::chrono::milliseconds(kAnswerDelayMs), [this] { armed(); });
}

void PermissionRequests::Prompt::armed() {
    base::assert_main_thread();
    auto* question = GTK_DIALOG(dialog.get());
    gtk_dialog_set_response_sensitive(question, GTK_RESPONSE_REJECT, TRUE);
    gtk_dialog_set_response_sensitive(question, GTK_RESPONSE_ACCEPT, TRUE);
    gtk_dialog_set_default_response(question, GTK_RESPONSE_REJECT);
}

std::vector<base::GObjectPtr<WebKitPermissionRequest>> PermissionRequests::close(Prompt& prompt) {
    const auto found = std::find_if(m_prompts.begin(), m_prompts.end(), [&](const auto& p) { return p.get() == &prompt; });
    if (found == m_prompts.end()) return {};
    std::unique_ptr<Prompt> done = std::move(*found);
    m_prompts.erase(found);
    done->arming.stop();
    g_signal_handlers_disconnect_by_data(done->dialog.get(), done.get());
    gtk_widget_destroy(done->dialog.get());
    return std::move(done->requests);
}

void PermissionRequests::answer(Prompt& prompt, PermissionAnswer answer) {
    PermissionStore store = load();
    store.remember(m_site.origin, prompt.kind, answer);
    save(store);
    for (auto& request : close(prompt)) settle(request.get(), answer);
}

PermissionStore PermissionRequests::load() const {
    if (!m_file) return m_session_answers;
    // Anything that is not a small regular file of ours counts as damaged, like one that does not
    // parse.
    const auto file = base::read_small_file(*m_file, kMaxPermissionFileSize);
    if (!file.read()) return {};
    return PermissionStore::parse(file.text);
}

void PermissionRequests::save(const PermissionStore& store) {
    if (!m_file) {
        m_session_answers = store;
        return;
    }
    // A temporary file renamed over the old one: a crash leaves the old answers or the new ones.
    const std::string text = store.serialize();
    base::GErrorOut error;
    if (!g_file_set_contents_full(m_file->c_str(), text.data(), static_cast<gssize>(text.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, error.out())) {
        g_warning("the permission answers could not be saved to %s: %s", m_file->c_str(), error.message().c_str());
    }
}

}  // namespace vorda::shell
