#pragma once

// Owners of the engine's reference-counted boxed types, in the style of base/glib_ptr.h. They
// live with the shell because only the shell is linked with the engine.
#include <webkit2/webkit2.h>

#include "vorda/base/glib_ptr.h"

namespace vorda::base {

template <>
struct RefTraits<WebKitUserScript> : PlainRefTraits<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref> {};
template <>
struct RefTraits<WebKitScriptMessageReply>
    : PlainRefTraits<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref> {};
template <>
struct RefTraits<WebKitFeatureList> : PlainRefTraits<WebKitFeatureList, webkit_feature_list_ref, webkit_feature_list_unref> {};

}  // namespace vorda::base

namespace vorda::shell {

using WebKitUserScriptPtr = base::RefPtr<WebKitUserScript>;
using WebKitScriptMessageReplyPtr = base::RefPtr<WebKitScriptMessageReply>;
using WebKitFeatureListPtr = base::RefPtr<WebKitFeatureList>;

}  // namespace vorda::shell
