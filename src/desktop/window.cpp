/*
 * Opens the GTK window, serves the front end to its web view through a custom URI scheme and runs
 * the main loop until the program quits. The page posts JSON strings to the "tw" message handler:
 * shell features are answered here with GTK and GIO calls, other messages go to run_frontend_call,
 * and answers return as JavaScript that settles the request's id. One WindowState, filled step by
 * step in run_window, is the user data of the callbacks that need state, so context, view and
 * window must be set before the loop starts. Drags of files and launches handed over by a second
 * instance become events emitted through the context.
 */
#include "desktop/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <sodium.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/setup.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "desktop/app_identity.hpp"
#include "desktop/assets.hpp"
#include "desktop/command_bridge.hpp"
#include "desktop/file_read.hpp"
#include "desktop/web_page.hpp"
#include "desktop/window_drop.hpp"
#include "desktop/notifier.hpp"
#include "platform/single_instance.hpp"
#include "app/window_close.hpp"

namespace tw::desktop {
namespace {

// Everything the GTK callbacks reach. Lives on the stack of `run_window` for the whole
// event loop; callbacks run on the main thread only.
struct WindowState {
  // Borrowed from the back end object that run_window holds for the whole loop.
  AppContext* ctx = nullptr;
  GtkWidget* window = nullptr;
  // Created with a floating reference, which the window takes over in gtk_container_add.
  WebKitWebView* view = nullptr;
  // Empty when there is no socket path or binding failed; the window then runs without hearing of
  // later launches.
  std::optional<platform::InstanceListener> listener;
  // Grows with dialog answers and dropped files; read_file and the path features pass it on to
  // have the page's paths checked.
  GrantedFiles grants;
  bool drag_inside = false;  // files from another program are being dragged over the view
};

// Runs `fn` on the main loop; callable from any thread.
template <class F>
void on_main_thread(F fn) {
  // The source owns the callable until it has run.
  auto boxed = std::make_unique<F>(std::move(fn));
  // Called on the main thread inside the loop, this runs the callable before it returns; from
  // another thread it queues a source. The destroy callback frees the box in both cases.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<F*>(p))();
        // One run is enough; G_SOURCE_CONTINUE would have the callable run again.
        return G_SOURCE_REMOVE;
      },
      boxed.release(), [](gpointer p) { std::unique_ptr<F>{static_cast<F*>(p)}; });
}

// Starts the script and returns without waiting for it. No completion callback is given, so the
// script's result is dropped. Must be called on the main thread.
void evaluate(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// Events reach the page through JavaScript evaluation, which must happen on the main
// thread whatever thread emitted.
class WindowEvents : public EventSink {
 public:
  // Called by run_window once the view exists; an event emitted before that is dropped by the null
  // test in emit.
  void attach(WebKitWebView* view) { view_ = view; }
  // The payload is pasted into the script as it stands, so it must be one complete JSON value; the
  // name is quoted here. A "leave" drag gives window.__tw.event("window-drag-drop",
  // {"type":"leave"}). The test of window.__tw turns the event into a no-op while the page has not
  // set up its receiver.
  void emit(std::string_view name, std::string payload_json) override {
    std::string script = "window.__tw && window.__tw.event(" + json::quote(name) + ", " + payload_json + ");";
    // Copied so that the queued lambda holds the pointer itself and does not reach back through
    // this object.
    WebKitWebView* view = view_;
    if (!view) return;
    on_main_thread([view, script = std::move(script)] { evaluate(view, script); });
  }

 private:
  WebKitWebView* view_ = nullptr;  // set before the loop runs, never changed after
};

// Brings back a window that a close request has hidden. On a visible window the show does nothing
// and present only raises it.
void show_and_focus(WindowState& st) {
  if (!st.window) return;
  gtk_widget_show(st.window);
  gtk_window_present(GTK_WINDOW(st.window));
}

// Settles the page's request `id`. The value is inserted unquoted, so callers pass "null", "true",
// "false" or text that is already JSON: id 7 with "null" becomes resolve(7, true, null). Main
// thread only, like evaluate.
void reply(WebKitWebView* view, long id, bool ok, const std::string& value_json) {
  evaluate(view, "window.__tw && window.__tw.resolve(" + std::to_string(id) + ", " + (ok ? "true" : "false") + ", " +
                     value_json + ");");
}

// Strict decoding: standard alphabet with padding and no ignored characters, so a line break or a
// missing "=" gives none. Empty input is valid and gives an empty string.
std::optional<std::string> base64_decode(const std::string& b64) {
  // Four characters decode to at most three bytes, so a buffer of the input's size suffices.
  // "QUI=" fills 2 of its 4 bytes, and the resize below cuts the rest.
  std::string out(b64.size(), '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

// One request of the page, as parse_message reads it. Keys missing from the message keep the
// defaults given here.
struct PageMessage {
  long id = 0;
  // "shell" is handled in this file; another value, or none, sends the message to
  // run_frontend_call.
  std::string kind;
  std::string name;  // command or shell feature
  // Raw JSON text, left unparsed because the handler that is picked by name decides how to read
  // it.
  std::string args = "{}";
  std::map<std::string, std::string> headers;
  // None means no body at all, while an empty string means a body of zero bytes.
  std::optional<std::string> body_b64;
};

// Reads the object key by key, so the order of the keys does not matter. A decode error anywhere
// gives none rather than a half-filled message.
std::optional<PageMessage> parse_message(const std::string& text) {
  try {
    json::Reader r(text, json::Mode::Text);
    PageMessage m;
    r.begin_object("a message");
    std::string key;
    while (r.next_key(key)) {
      if (key == "id") {
        r.peek();
        size_t start = r.offset();
        r.skip_value();
        // The slice is the value's raw text: 42 reads as 42, while text that does not start with a
        // number, such as a quoted "42", gives 0.
        m.id = std::strtol(text.substr(start, r.offset() - start).c_str(), nullptr, 10);
      } else if (key == "kind") {
        m.kind = r.read_string();
      } else if (key == "cmd" || key == "feature") {
        m.name = r.read_string();
      } else if (key == "args") {
        r.peek();
        size_t start = r.offset();
        r.skip_value();
        m.args = text.substr(start, r.offset() - start);
      } else if (key == "headers") {
        r.begin_object("a map");
        std::string h;
        while (r.next_key(h)) m.headers[h] = r.read_string();
      } else if (key == "bodyB64") {
        m.body_b64 = r.read_string();
      } else {
        // The value must still be consumed, or the reader would not stand at the next key.
        // Messages with further fields therefore parse.
        r.skip_value();
      }
    }
    r.finish();
    return m;
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

// What the response handler needs after run_file_dialog has returned. Allocated for one dialog and
// freed by its handler.
struct DialogRequest {
  WebKitWebView* view;
  long id;
  bool save;
  GrantedFiles* grants;  // outlives every dialog: owned by the window state
};

// Builds the chooser from the page's arguments, shows it and returns at once; the reply is sent by
// the response handler, so the page's request stays pending while the dialog is open. Arguments
// that are missing or of the wrong type are passed over.
void run_file_dialog(WindowState& st, long id, bool save, const std::string& args_json) {
  // Exceptions are off: broken JSON gives a discarded value, for which is_object() is false, and
  // the dialog opens with GTK's defaults.
  auto args = json::Value::parse(args_json, nullptr, false);
  bool folder = false;
  // "directory" has two meanings: the boolean true turns an open dialog into a folder chooser,
  // while a string, read further down, names the folder to start in.
  if (!save && args.is_object())
    if (auto d = args.find("directory"); d != args.end() && d->is_boolean()) folder = d->get<bool>();
  GtkFileChooserAction action = save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                         : GTK_FILE_CHOOSER_ACTION_OPEN;
  // The null labels leave the button texts to GTK. The reference returned here is held until the
  // response handler drops it.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(st.window), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (args.is_object()) {
    if (auto t = args.find("title"); t != args.end() && t->is_string())
      gtk_native_dialog_set_title(GTK_NATIVE_DIALOG(dialog), t->get<std::string>().c_str());
    if (auto d = args.find("defaultPath"); d != args.end() && d->is_string()) {
      std::string p = d->get<std::string>();
      // When saving, the path serves as a suggested name for a file that need not exist; when
      // opening, it selects an existing file by its path.
      if (save) gtk_file_chooser_set_current_name(chooser, p.c_str());
      else gtk_file_chooser_set_filename(chooser, p.c_str());
    }
    // Exports open beside the original or in the folder chosen last; a folder that is
    // gone leaves GTK's own choice.
    if (auto d = args.find("directory"); d != args.end() && d->is_string()) {
      // The overload with an error code keeps is_directory from throwing on a path that cannot be
      // examined.
      std::error_code ec;
      if (std::filesystem::is_directory(d->get<std::string>(), ec))
        gtk_file_chooser_set_current_folder(chooser, d->get<std::string>().c_str());
    }
    // With this on, GTK asks the user before it accepts the name of an existing file.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // An entry {"name": "PDF", "extensions": ["pdf"]} becomes one filter with the patterns *.pdf
    // and *.PDF. Entries that are not objects and extensions that are not strings are skipped.
    if (auto fs = args.find("filters"); fs != args.end() && fs->is_array()) {
      for (const auto& f : *fs) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (auto n = f.find("name"); n != f.end() && n->is_string())
          gtk_file_filter_set_name(filter, n->get<std::string>().c_str());
        if (auto ex = f.find("extensions"); ex != f.end() && ex->is_array())
          for (const auto& e : *ex)
            if (e.is_string()) {
              // GTK patterns are case-sensitive; accept both cases of the extension.
              std::string lower = e.get<std::string>(), upper = lower;
              // The cast matters for UTF-8 bytes above 0x7F: passed as a negative char they would
              // be undefined for toupper.
              for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
              gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
            }
        // The chooser takes over the filter's floating reference, so it is not released here.
        gtk_file_chooser_add_filter(chooser, filter);
      }
    }
  }
  // The response handler takes the request back.
  auto req = std::make_unique<DialogRequest>(DialogRequest{st.view, id, save, &st.grants});
  // The unary plus turns the lambda into the plain function pointer that G_CALLBACK casts. Taking
  // the request into a unique_ptr frees it with this response, so the handler relies on one
  // response per dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                     std::unique_ptr<DialogRequest> req(static_cast<DialogRequest*>(p));
                     // Cancelling is not an error: the page gets a successful answer with the
                     // value null.
                     std::string value = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // Null for a choice without a local path; the answer then stays null, as
                       // after cancelling.
                       if (char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         value = json::quote(f);
                         g_free(f);
                       }
                     }
                     // A saved export is read back for its hash and the before/after view.
                     if (req->grants) grant_dialog_answer(*req->grants, value);
                     // Sent after the grant, so a read_file that the page issues on this answer
                     // finds the path already recorded.
                     reply(req->view, req->id, true, value);
                     // Gives back the reference from gtk_file_chooser_native_new.
                     g_object_unref(d);
                   }),
                   req.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Asks the desktop to open the URI with its default application. `error` is written on failure and
// left untouched on success; it is plain text, which callers quote before replying.
bool launch_default(const std::string& uri, std::string& error) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return true;
  error = err ? err->message : "launch failed";
  if (err) g_error_free(err);
  return false;
}

std::string file_uri(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(f);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(f);
  return out;
}

// Shows the file selected in the file manager; without a file manager service the
// folder itself is opened.
bool reveal_in_folder(const std::string& path, std::string& error) {
  const std::string uri = file_uri(path);
  // The errors of the bus and of the call are not collected, since a failure of either leads to
  // the fallback below.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // The "^as" format reads strings up to a null pointer, so the terminator is required.
    const char* uris[] = {uri.c_str(), nullptr};
    // Blocks the main loop for 3000 ms at most. A timeout gives no reply and is treated like a
    // missing service.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return true;
    }
  }
  GFile* f = g_file_new_for_path(path.c_str());
  GFile* parent = g_file_get_parent(f);
  char* parent_uri = parent ? g_file_get_uri(parent) : nullptr;
  std::string dir = parent_uri ? parent_uri : "";
  // g_free accepts null but g_object_unref does not, hence the test for the parent alone.
  g_free(parent_uri);
  if (parent) g_object_unref(parent);
  g_object_unref(f);
  return launch_default(dir, error);
}

// Serves file_exists, open_path and reveal_path. The path must first pass chosen_path, then the
// file is looked up: a missing one is the normal answer false for file_exists and the error
// "file_missing" for the other two.
void handle_path_feature(WindowState& st, const PageMessage& m) {
  auto chosen = chosen_path(*st.ctx, st.grants, m.args, m.name != "open_path");
  // This error is already JSON and goes through unquoted, unlike the texts quoted below.
  if (!chosen.path) return reply(st.view, m.id, false, chosen.error_json);
  const bool exists = chosen_file_exists(*chosen.path);
  if (m.name == "file_exists") return reply(st.view, m.id, true, exists ? "true" : "false");
  if (!exists) return reply(st.view, m.id, false, json::quote("file_missing"));
  std::string error;
  bool ok = m.name == "open_path" ? launch_default(file_uri(*chosen.path), error) : reveal_in_folder(*chosen.path, error);
  reply(st.view, m.id, ok, ok ? "null" : json::quote(error));
}

// Picks the feature by name. A branch sends one reply itself or, for the dialogs, passes the id on
// so that the reply follows later. Names that match nothing, and the file features while there is
// no context, fall through to the refusal at the end, so the page is not left waiting.
void handle_shell_feature(WindowState& st, const PageMessage& m) {
  if ((m.name == "file_exists" || m.name == "open_path" || m.name == "reveal_path") && st.ctx) {
    handle_path_feature(st, m);
    return;
  }
  if (m.name == "app_version") {
    reply(st.view, m.id, true, json::quote(std::string(kVersion)));
    return;
  }
  if (m.name == "open_web_page") {
    auto url = web_page_address(m.args);
    if (!url) return reply(st.view, m.id, false, json::quote("invalid web address"));
    std::string error;
    bool ok = launch_default(*url, error);
    reply(st.view, m.id, ok, ok ? "null" : json::quote(error));
    return;
  }
  if (m.name == "open_dialog" || m.name == "save_dialog") {
    run_file_dialog(st, m.id, m.name == "save_dialog", m.args);
    return;
  }
  if (m.name == "read_file" && st.ctx) {
    auto r = read_granted_file(*st.ctx, st.grants, m.args);
    reply(st.view, m.id, r.ok, r.json);
    return;
  }
  if (m.name == "set_title") {
    auto args = json::Value::parse(m.args, nullptr, false);
    if (args.is_object() && args.contains("title") && args["title"].is_string()) {
      gtk_window_set_title(GTK_WINDOW(st.window), args["title"].get<std::string>().c_str());
      reply(st.view, m.id, true, "null");
      return;
    }
    reply(st.view, m.id, false, json::quote("invalid window title"));
    return;
  }
  if (m.name == "set_zoom") {
    auto args = json::Value::parse(m.args, nullptr, false);
    if (args.is_object() && args.contains("factor") && args["factor"].is_number()) {
      double f = args["factor"].get<double>();
      // Both bounds are exclusive: 0.3 and 4.9 pass, 0.25 and 5 do not. A factor outside gets the
      // same error as one that is no number.
      if (f > 0.25 && f < 5) {
        webkit_web_view_set_zoom_level(st.view, f);
        reply(st.view, m.id, true, "null");
        return;
      }
    }
    reply(st.view, m.id, false, json::quote("invalid zoom factor"));
    return;
  }
  // The name is the page's own text; quoting keeps a quote mark in it from breaking the script
  // that carries the reply.
  reply(st.view, m.id, false, json::quote("shell feature not allowed: " + m.name));
}

// Entry point for what the page posts. A value that is not a string, or text that does not parse,
// gets no reply, since no id could be read from it.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user) {
  auto& st = *static_cast<WindowState*>(user);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  // The string belongs to the caller and is copied before it is freed.
  char* raw = jsc_value_to_string(value);
  std::string text(raw ? raw : "");
  g_free(raw);
  auto msg = parse_message(text);
  if (!msg) {
    log::warn("[window] malformed page message");
    return;
  }
  if (msg->kind == "shell") {
    handle_shell_feature(st, *msg);
    return;
  }
  FrontendCall call{msg->name, msg->args, msg->headers, std::nullopt};
  if (msg->body_b64) {
    // Decoded before the command starts, so a broken body is answered here and the command does
    // not run.
    call.body = base64_decode(*msg->body_b64);
    if (!call.body) {
      reply(st.view, msg->id, false, json::quote("body is not valid base64"));
      return;
    }
  }
  // The callback copies the view and the id because `msg` is gone once this function has returned,
  // which can be before the answer comes.
  WebKitWebView* view = st.view;
  long id = msg->id;
  // Going through on_main_thread makes the reply independent of the thread that calls back.
  run_frontend_call(*st.ctx, std::move(call), [view, id](bool ok, std::string json) {
    on_main_thread([view, id, ok, json = std::move(json)] { reply(view, id, ok, json); });
  });
}

// Answers the web view's loads under kAssetScheme. A request without a path is treated as "/".
// Whatever serve_asset returns goes out with status 200, and no asset at all becomes a load error.
void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  log::debug("[window] asset {}", path ? path : "");
  auto asset = serve_asset(path ? path : "/");
  if (!asset) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset table broken");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The stream owns the bytes it serves.
  auto bytes = std::make_unique<std::string>(std::move(asset->bytes));
  // Taken now because release() below leaves `bytes` null, and the response still needs the size.
  const gint64 size = static_cast<gint64>(bytes->size());
  // The stream reads the string's buffer without copying it, and WebKit may read after this
  // function has returned. Attaching the string to the stream object keeps the buffer alive
  // exactly as long as its reader.
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes->data(), size, nullptr);
  g_object_set_data_full(G_OBJECT(stream), "tw-bytes", bytes.release(),
                         [](gpointer p) { std::unique_ptr<std::string>{static_cast<std::string*>(p)}; });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // Setting headers replaces all of them, so the content type goes in the same list.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  if (asset->csp) soup_message_headers_append(headers, "Content-Security-Policy", asset->csp->c_str());
  // The response takes ownership of the header list, so it is not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request keeps the response and the response keeps the stream, so the local references can
  // go.
  g_object_unref(response);
  g_object_unref(stream);
}

// TRUE stops GTK's default handling, which would destroy the window and the view in it; a hidden
// window keeps the page as it is. Otherwise the loop is told to end and GTK may destroy the
// window. The choice is asked for anew at each close.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer user) {
  auto& st = *static_cast<WindowState*>(user);
  if (platform::should_hide_on_close(*st.ctx)) {
    gtk_widget_hide(widget);
    return TRUE;
  }
  gtk_main_quit();
  return FALSE;
}

// A close request of the page itself (window.close(), or a driver's "close window")
// follows the same decision as the title bar's close button.
void on_view_close(WebKitWebView*, gpointer user) {
  auto& st = *static_cast<WindowState*>(user);
  if (platform::should_hide_on_close(*st.ctx)) gtk_widget_hide(st.window);
  else gtk_main_quit();
}

// Runs when the listening socket is readable. One connection is taken per call; if more are
// waiting, the socket stays readable and the loop calls again. Returning G_SOURCE_CONTINUE keeps
// the watch alive even after a handover that yielded nothing.
gboolean on_instance_ready(gint, GIOCondition, gpointer user) {
  auto& st = *static_cast<WindowState*>(user);
  if (!st.listener) return G_SOURCE_REMOVE;
  auto handover = st.listener->accept_one();
  if (!handover) return G_SOURCE_CONTINUE;
  auto path = platform::handed_over_path(handover->args);
  if (!path) return G_SOURCE_CONTINUE;
  // Reached only with a path: a handover without one neither sends the event nor raises the
  // window.
  st.ctx->emit("open-file-arg", json::quote(*path));
  show_and_focus(st);
  return G_SOURCE_CONTINUE;
}

// The tray needs a session bus; without one the program runs without tray, silently.
void build_tray(WindowState& st) {
  if (!session_bus_answers()) return;
  // Kept until the process ends, like the menu, whose items point at `st`.
  AppIndicator* indicator =
      app_indicator_new("tarnwerk-main", "document-properties", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, "Tarnwerk");
  GtkWidget* menu = gtk_menu_new();
  struct Item {
    const char* id;
    const char* label;
  };
  for (const Item& item : {Item{"tray_open", "Öffnen"}, Item{"tray_pause", "Überwachung pausieren / fortsetzen"},
                           Item{"tray_quit", "Beenden"}}) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.label);
    // The item structs are temporaries, but their ids are string literals, so the stored pointer
    // stays valid and needs no destroy function.
    g_object_set_data(G_OBJECT(mi), "tw-id", const_cast<char*>(item.id));
    // One handler serves the three entries and tells them apart by the attached id.
    g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer user) {
                       auto& st = *static_cast<WindowState*>(user);
                       std::string_view id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tw-id"));
                       if (id == "tray_open") show_and_focus(st);
                       else if (id == "tray_pause") platform::toggle_hotfolder_paused();
                       else if (id == "tray_quit") gtk_main_quit();
                     }),
                     &st);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  // The items must be visible before the indicator exports the menu, or they would be missing from
  // it.
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // A new indicator is passive, which means not shown, until its status is set.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

// Connected when automation is requested. The driver asks for a view through "create-web-view" and
// gets the window's existing one, which for this must have been built with
// "is-controlled-by-automation".
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer user) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tarnwerk-desktop");
  webkit_application_info_set_version(info, 0, 8, 27);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer user) {
                     return GTK_WIDGET(static_cast<WindowState*>(user)->view);
                   }),
                   user);
}


// Files dragged in from another program. Left to WebKit, the page would get them without
// their paths, or the view would navigate to the file and leave the program; so the
// window takes such drags itself and reports them to the front end. Drags that start
// inside the page (text, links) stay WebKit's.
GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A source widget is known only for drags that began in this program. For the others the offered
// types decide: files come as text/uri-list, so plain text dragged in from elsewhere is left to
// WebKit. Atoms are interned, which makes comparing them by pointer enough.
bool is_external_file_drag(GdkDragContext* drag) {
  if (gtk_drag_get_source_widget(drag) != nullptr) return false;
  for (GList* l = gdk_drag_context_list_targets(drag); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list_atom()) return true;
  return false;
}

// Comes repeatedly while the pointer moves. The status has to be given each time to keep the drop
// possible, but the page hears "over" once per entry, guarded by drag_inside. Stopping the
// emission keeps WebKit's own handler, which would run after this one, from seeing the drag.
gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time, gpointer user) {
  if (!is_external_file_drag(drag)) return FALSE;
  auto& st = *static_cast<WindowState*>(user);
  g_signal_stop_emission_by_name(widget, "drag-motion");
  gdk_drag_status(drag, GDK_ACTION_COPY, time);
  if (!st.drag_inside) {
    st.drag_inside = true;
    st.ctx->emit(kDragDropEvent, drag_event_json("over"));
  }
  return TRUE;
}

// drag_inside tells whether the drag was taken over, so its types are not tested again. GTK also
// sends this signal just before a drop, so a drop reaches the page as "over", "leave", "drop".
void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer user) {
  auto& st = *static_cast<WindowState*>(user);
  if (!st.drag_inside) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  st.drag_inside = false;
  st.ctx->emit(kDragDropEvent, drag_event_json("leave"));
}

// Merely requests the file list; on_drag_data_received gets it and finishes the drag. TRUE tells
// GTK that the drop is accepted.
gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!is_external_file_drag(drag)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-drop");
  gtk_drag_get_data(widget, drag, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* drag, gint, gint, GtkSelectionData* data, guint,
                           guint time, gpointer user) {
  // Data for another target is not the answer to on_drag_drop's request and is left to the view.
  if (!is_external_file_drag(drag) || gtk_selection_data_get_target(data) != uri_list_atom()) return;
  auto& st = *static_cast<WindowState*>(user);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      // Only local files; a path that is not valid UTF-8 could not be named again.
      gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
      if (path && g_utf8_validate(path, -1, nullptr)) paths.emplace_back(path);
      g_free(path);
    }
    g_strfreev(uris);
  }
  st.drag_inside = false;
  // Reports success to the source if at least one path was usable. FALSE asks it not to delete
  // anything, as the files are copied, not moved.
  gtk_drag_finish(drag, !paths.empty(), FALSE, time);
  // Sent even when no path was usable, with an empty list. The paths are granted while the payload
  // is built, so before the page learns of them.
  st.ctx->emit(kDragDropEvent, accept_dropped_paths(st.grants, paths));
}

// The view shows the program and nothing else: any navigation to another place (a
// dropped file WebKit would open, a link, a script) is refused. Frames the page makes
// itself (blob, data, about:blank) stay allowed.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the decision to WebKit, which is what happens to responses and to the allowed
  // addresses below.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string_view uri = raw ? raw : "";
  // The slash after the host is part of the prefix, so a longer host name that starts with
  // "localhost" does not match.
  const std::string own = std::string(kAssetScheme) + "://localhost/";
  // Requests for a new window are refused whatever their address. A missing address becomes the
  // empty string, matches nothing and is refused too.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (uri.starts_with(own) || uri.starts_with("blob:") || uri.starts_with("data:") || uri == "about:blank"))
    return FALSE;
  log::warn("[window] navigation refused: {}", uri.substr(0, 200));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The window's icon: the monogram of the logo, white on the dark brand square, drawn at
// the sizes the desktop asks for.
GdkPixbuf* make_app_icon(int size) {
  // Answers a pixbuf owned by the caller, or null when cairo cannot create the surface.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0x11 / 255.0, 0x11 / 255.0, 0x0f / 255.0);
  cairo_paint(cr);
  // The monogram's outline in the logo's 190 x 110 units, centred with a margin.
  const double scale = size * 0.8 / 190.0;
  // The shift comes before the scaling, so it is in pixels. At size 64 the scale is 51.2 / 190,
  // about 0.27: the logo's box is 51.2 wide and 29.6 high, which gives 6.4 from the left and 17.2
  // - 1.3 = 15.8 from the top.
  cairo_translate(cr, (size - 190 * scale) / 2, (size - 110 * scale) / 2 - 5 * scale);
  cairo_scale(cr, scale, scale);
  const double t[][2] = {{20, 15}, {170, 15}, {170, 37}, {106, 37}, {106, 100}, {84, 100}, {84, 37}, {20, 37}};
  const double v[][2] = {{120, 52}, {142, 52}, {152, 82}, {162, 52}, {184, 52}, {162, 100}, {142, 100}};
  // Both outlines are gathered in one path, and the single fill below paints them together.
  cairo_move_to(cr, t[0][0], t[0][1]);
  for (const auto& p : t) cairo_line_to(cr, p[0], p[1]);
  cairo_close_path(cr);
  cairo_move_to(cr, v[0][0], v[0][1]);
  for (const auto& p : v) cairo_line_to(cr, p[0], p[1]);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0xf7 / 255.0, 0xf6 / 255.0, 0xf3 / 255.0);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Completes pending drawing before the pixels are read.
  cairo_surface_flush(surface);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

// Every window of the program shows the icon; without it the start ends, as a broken
// build would.
bool set_app_icon(GtkWidget* window) {
  // The first size that cannot be drawn frees the icons made so far and answers false, on which
  // run_window ends with 1.
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    GdkPixbuf* p = make_app_icon(size);
    if (!p) {
      g_list_free_full(icons, g_object_unref);
      return false;
    }
    icons = g_list_append(icons, p);
  }
  // The default list covers windows opened later, the second call this one. GTK keeps its own
  // references, so the local list is freed completely.
  gtk_window_set_default_icon_list(icons);
  gtk_window_set_icon_list(GTK_WINDOW(window), icons);
  g_list_free_full(icons, g_object_unref);
  return true;
}

}  // namespace

// Failures before the loop return 1; once the loop has run, the process ends through _exit, so
// nothing returns to the caller.
int run_window(const WindowOptions& options) {
  // Unlike gtk_init, the checking variant does not end the process itself when there is no
  // display, which leaves room for a message and an exit code.
  if (!gtk_init_check(nullptr, nullptr)) {
    log::write_stderr("[startup] no display: the window cannot open");
    return 1;
  }
  // Declared before the back end so that it outlives it on the early returns, as locals are
  // destroyed in reverse order.
  WindowEvents events;
  Backend::Options backend_options;
  backend_options.window_present = true;
  backend_options.notifier = desktop::desktop_notifier();
  auto backend = Backend::start(events, std::move(backend_options));
  if (!backend) return 1;
  AppContext& ctx = backend->ctx();

  WindowState st;
  st.ctx = &ctx;
  if (auto path = platform::instance_socket_path()) {
    if (auto l = platform::InstanceListener::bind(*path)) st.listener.emplace(std::move(*l));
    else log::warn("[window] second launches cannot reach this window: {}", l.error());
  }
  // Added after the listener has moved into `st`, where the callback looks for it. It cannot fire
  // before gtk_main, when the window exists.
  if (st.listener) g_unix_fd_add(st.listener->fd(), G_IO_IN, on_instance_ready, &st);

  WebKitWebContext* web_context = webkit_web_context_new();
  // kAssetScheme is a string view, which does not promise a terminating zero; the temporary string
  // supplies it and lives until the call is done.
  webkit_web_context_register_uri_scheme(web_context, std::string(kAssetScheme).c_str(), on_asset_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Lets WebKit treat pages of this scheme as a secure origin, which some web features require.
  // Done before the first load, like the CORS registration.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), &st);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive unheard. The detail after
  // "::" must equal the name registered below.
  g_signal_connect(content, "script-message-received::tw", G_CALLBACK(on_script_message), &st);
  webkit_user_content_manager_register_script_message_handler(content, "tw");

  // These properties can be set at construction only, hence g_object_new with all three.
  st.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                         nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(st.view);
  // Being set is enough; the variable's value is not looked at.
  if (std::getenv("VX_DEVTOOLS")) webkit_settings_set_enable_developer_extras(settings, TRUE);
  if (log::enabled(log::Level::Debug)) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  events.attach(st.view);
  // Only logged: the window stays open and the page is not reloaded.
  g_signal_connect(st.view, "web-process-terminated", G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason r, gpointer) {
                     log::error("[window] web process ended ({})", static_cast<int>(r));
                   }),
                   nullptr);
  g_signal_connect(st.view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* e, gpointer) {
                     log::error("[window] loading {} failed: {}", uri ? uri : "", e ? e->message : "");
                     // FALSE lets WebKit go on to show its own error page.
                     return FALSE;
                   }),
                   nullptr);

  st.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(st.window, std::string(kMainWindowLabel).c_str());
  gtk_window_set_title(GTK_WINDOW(st.window), std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(GTK_WINDOW(st.window), kWindowWidth, kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  // The mask makes GTK read the two minimum fields and ignore the zeros in the rest of the struct.
  gtk_window_set_geometry_hints(GTK_WINDOW(st.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(st.window), GTK_WIDGET(st.view));
  g_signal_connect(st.window, "delete-event", G_CALLBACK(on_delete), &st);
  g_signal_connect(st.view, "close", G_CALLBACK(on_view_close), &st);
  g_signal_connect(st.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // The drag signals are taken on the view because WebKit has already made it a drop target.
  g_signal_connect(st.view, "drag-motion", G_CALLBACK(on_drag_motion), &st);
  g_signal_connect(st.view, "drag-leave", G_CALLBACK(on_drag_leave), &st);
  g_signal_connect(st.view, "drag-drop", G_CALLBACK(on_drag_drop), &st);
  g_signal_connect(st.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &st);
  if (!set_app_icon(st.window)) {
    log::write_stderr("failed to load the default window icon from the application icon resource: cairo");
    return 1;
  }

  build_tray(st);
  // libnotify must be initialised before a notification is shown, and it needs the session bus to
  // deliver one.
  if (session_bus_answers()) notify_init(std::string(kProductName).c_str());

  // Comes after the handlers are connected, so the first asset request and the first navigation
  // already pass through them.
  webkit_web_view_load_uri(st.view, std::string(kEntryUrl).c_str());
  gtk_widget_show_all(st.window);
  // Blocks until on_delete, on_view_close or the tray's quit entry calls gtk_main_quit.
  gtk_main();
  // Leaving ends the process at once: background threads end with it and no shutdown
  // step of the program's own runs.
  std::fflush(nullptr);
  // _exit runs no destructors, so the listener is closed by hand, just as the output buffers are
  // flushed above.
  st.listener.reset();
  _exit(0);
}

}  // namespace tw::desktop
