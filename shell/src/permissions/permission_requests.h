#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/committed_document.h"
#include "permissions/permission_store_rules.h"
#include "vorda/base/glib_ptr.h"

namespace vorda::shell {

// Answers the permission requests of one web view: camera, microphone, location and clipboard
// reading from the site's top document go by the user's remembered answer or a question in a
// dialog; everything else is denied. The document that asks is the committed one, whatever
// address the view shows while a load is pending. The engine's signal handler never waits: it
// keeps the request and answers it when the dialog does. Main thread only.
class PermissionRequests {
public:
    struct Site {
        std::string origin;  // "https://host[:port]"
        std::string host;    // what the question names
    };
    // `answers_file` holds the answers across starts; without one they last as long as the view.
    // `document` is the view's committed document, kept up to date by the view's owner and
    // outliving this object.
    PermissionRequests(WebKitWebView* view, GtkWindow* parent, Site site, const CommittedDocument& document,
                       std::optional<std::string> answers_file);
    // Denies what is still waiting and closes its dialogs.
    ~PermissionRequests();
    PermissionRequests(const PermissionRequests&) = delete;
    PermissionRequests& operator=(const PermissionRequests&) = delete;

    // The view committed a new document: the questions of the one before are refused unanswered,
    // without storing anything (their document is gone).
    void document_changed();

    // How long a question's buttons stay insensitive after it appears: a click or key press that
    // was meant for the page (the second press of a double click) must not answer it.
    static constexpr guint kAnswerDelayMs = 750;

private:
    // One open question and the requests that wait for it (the same kind asked again while it is
    // open joins it).
    struct Prompt {
        PermissionRequests* owner = nullptr;
        PermissionKind kind{};
        base::GObjectPtr<GtkWidget> dialog;
        std::vector<base::GObjectPtr<WebKitPermissionRequest>> requests;
        base::Timeout arming;  // makes the buttons sensitive once the delay has passed

        void on_response(GtkDialog*, gint response);
        void on_map(GtkWidget*);
        void armed();
    };

    gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request);
    gboolean on_query_permission_state(WebKitWebView*, WebKitPermissionStateQuery* query);
    // Closes the prompt's dialog and forgets it; its requests are returned to be settled.
    std::vector<base::GObjectPtr<WebKitPermissionRequest>> close(Prompt& prompt);
    void handle(WebKitPermissionRequest* request);
    void ask(PermissionKind kind, WebKitPermissionRequest* request);
    void answer(Prompt& prompt, PermissionAnswer answer);
    PermissionStore load() const;
    void save(const PermissionStore& store);

    WebKitWebView* m_view;
    GtkWindow* m_parent;
    Site m_site;
    const CommittedDocument& m_document;
    std::optional<std::string> m_file;
    // The answers given in this run, for a view without a file.
    PermissionStore m_session_answers;
    std::vector<std::unique_ptr<Prompt>> m_prompts;
    base::SignalHandlers m_signals;
};

}  // namespace vorda::shell
