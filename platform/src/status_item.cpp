/*
 * Shows a tray icon with a fixed menu by serving two objects on the session bus. On the caller's
 * thread, install fills an Impl and start connects, watches the watcher, exports the objects and
 * sends the registration. A bus thread then serves the connection while install waits on a promise
 * for the outcome. The sd-bus callbacks get the Impl as userdata, and the command, reopen and lost
 * handlers run on that bus thread. If the watcher leaves later, the loop ends, the connection
 * closes and lost is called.
 */
#include "qv_platform/status_item.hpp"

#include <pthread.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "qv_platform/session_bus.hpp"

namespace qv_platform::status_item {

namespace {

using namespace std::chrono_literals;

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kThreadName[] = "qv-status-item";  // Linux keeps 15 bytes of a thread name

// Every call the item makes, the watcher's answer to the registration included: install
// runs on the launcher's main thread, which must not hang on a stuck desktop.
constexpr std::chrono::microseconds kCallLimit = 5s;

// Only the daemon's own signals count: anyone could send one that looks like it.
constexpr char kWatcherOwnerMatch[] =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'";

// The menu never changes, so its layout keeps its first revision.
constexpr std::uint32_t kMenuRevision = 1;
constexpr std::uint32_t kMenuProtocolVersion = 3;
// The root stands for the menu itself and has no row in kMenu, so the functions below treat it
// apart.
constexpr std::int32_t kRootId = 0;

// One row of the menu. The label decides whether it is shown as an item or a separator, and the
// command is what a click sends.
struct MenuEntry {
  std::int32_t id;
  std::string_view label;            // empty: a separator
  std::optional<Command> command;
};
// Layout, properties and clicks are all answered by walking this table. Ids must be distinct and
// must not be 0, which is the root's.
constexpr std::array<MenuEntry, 4> kMenu = {{
    {1, kMenuShowLauncher, Command::ShowLauncher},
    {2, kMenuHostSettings, Command::OpenHostSettings},
    {3, {}, std::nullopt},
    {4, kMenuQuit, Command::Quit},
}};

// Builds the method's answer with `fill` and sends it.
template <class Fill>
int reply_with(sd_bus_message* m, Fill fill) {
  // If fill returns a negative errno nothing is sent, and the handler that returns this result
  // lets sd-bus answer with the error. The reply is released on both paths.
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(m, &reply);
  if (r < 0) return r;
  r = fill(reply);
  // With a null bus, sd-bus sends on the connection the message belongs to.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r;
}

bool is_menu_id(std::int32_t id) {
  if (id == kRootId) return true;
  for (const MenuEntry& e : kMenu)
    if (e.id == id) return true;
  return false;
}

// sd_bus_error_setf returns a negative errno, so a handler can return this result directly and
// sd-bus sends err to the caller.
int invalid_id(sd_bus_error* err, std::int32_t id) {
  return sd_bus_error_setf(err, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", static_cast<int>(id));
}

// Reads an array of strings ("as") into owned strings.
int read_strings(sd_bus_message* m, std::vector<std::string>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "s");
  if (r < 0) return r;
  // s points into the message, so each string is copied. A read gives 0 at the end of the array,
  // which ends the loop without an error.
  const char* s = nullptr;
  while ((r = sd_bus_message_read(m, "s", &s)) > 0) out.emplace_back(s);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// Follows the pattern of read_strings: a read of 0 ends the array, a negative one is passed on.
int read_ids(sd_bus_message* m, std::vector<std::int32_t>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "i");
  if (r < 0) return r;
  std::int32_t id = 0;
  while ((r = sd_bus_message_read(m, "i", &id)) > 0) out.push_back(id);
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int append_ids(sd_bus_message* m, const std::vector<std::int32_t>& ids) {
  // The size is in bytes: three ids make 12. An empty list is sent as an empty array.
  return sd_bus_message_append_array(m, 'i', ids.data(), ids.size() * sizeof(std::int32_t));
}

bool wanted(const std::vector<std::string>& names, std::string_view name) {
  if (names.empty()) return true;  // an empty list asks for every property
  for (const std::string& n : names)
    if (n == name) return true;
  return false;
}

// One menu item's properties (a{sv}); defaults (enabled, visible, type "standard") are
// left out as the menu protocol allows.
int append_properties(sd_bus_message* m, std::int32_t id, const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  auto put = [&](const char* key, const char* value) {
    // After a failed append the later ones are skipped, so r keeps the first error for the return
    // below.
    if (r < 0 || !wanted(names, key)) return;
    r = sd_bus_message_append(m, "{sv}", key, "s", value);
  };
  if (id == kRootId) {
    put("children-display", "submenu");
  } else {
    for (const MenuEntry& e : kMenu) {
      // An id without a row would get an empty dictionary; callers only pass ids that the menu
      // has.
      if (e.id != id) continue;
      if (e.label.empty()) {
        put("type", "separator");
      } else {
        // sd-bus needs a terminated string, which a view does not promise.
        const std::string label(e.label);
        put("label", label.c_str());
      }
    }
  }
  if (r < 0) return r;
  return sd_bus_message_close_container(m);
}

// (ia{sv}av): the item, and its children down to `depth` levels (-1: all).
int append_layout(sd_bus_message* m, std::int32_t id, std::int32_t depth, const std::vector<std::string>& names) {
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", id);
  if (r >= 0) r = append_properties(m, id, names);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  // Only the root has children. Depth 0 gives the root alone and depth 1 adds the entries, which
  // are written with depth 0. From -1 the entries get -2, which also never stops at the root.
  if (id == kRootId && depth != 0) {
    for (const MenuEntry& e : kMenu) {
      // The child array holds variants, so each child is wrapped in one that names the full item
      // type.
      if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = append_layout(m, e.id, depth - 1, names);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

}  // namespace

// ---- the item's state ----

struct StatusItem::Impl {
  // Constant after install.
  Handlers handlers;
  // get_icon reads this on the bus thread without a lock, which holds only as long as nothing
  // changes it after install.
  std::vector<Pixmap> icon;
  std::string bus_name;
  std::string watcher_owner;  // the watcher's unique name when we registered

  // The installing thread's until the bus thread starts, then the bus thread's until it
  // is joined. On a loss the bus thread closes the connection itself.
  session_bus::Bus bus;
  // Moves forward only: Registering ends in end_registration, as Registered or Ended, and a later
  // loss turns Registered into Ended.
  enum class Phase { Registering, Registered, Ended };
  Phase phase = Phase::Registering;
  // serve looks at this between messages. It is set by callbacks on the same thread, so a plain
  // bool is enough.
  bool finished = false;  // ends the serving loop
  // Must be set once, since a second set_value throws. Each caller of end_registration therefore
  // checks for Phase::Registering first.
  std::promise<qv::Status> registration;

  // Last, so it is joined before the connection above is closed.
  std::jthread thread;

  void run(std::stop_token stop);
  void end_registration(qv::Status outcome) {
    phase = outcome ? Phase::Registered : Phase::Ended;
    if (!outcome) finished = true;
    // Comes last because it releases install, which may return as soon as the outcome is there.
    registration.set_value(std::move(outcome));
  }
};

// Body of the bus thread. serve returns on a stop request, on finished or on a bus error, and the
// phase tells which of these endings has to be reported and to whom.
void StatusItem::Impl::run(std::stop_token stop) {
  ::pthread_setname_np(::pthread_self(), kThreadName);
  auto served = session_bus::serve(bus.get(), stop, &finished);
  // install is still blocked on the future here, so the promise must be fulfilled or it would wait
  // forever.
  if (phase == Phase::Registering) {
    end_registration(served ? qv::fail("the status item stopped before the watcher answered")
                            : qv::fail(std::move(served.error())));
    return;
  }
  // A failed registration was already reported through install, and a stop request means the owner
  // is dropping the item; neither is a loss.
  if (phase != Phase::Registered || stop.stop_requested()) return;
  // The watcher left or the bus broke: leave the bus, so no tray keeps calling an item
  // nobody serves.
  phase = Phase::Ended;
  bus.reset();
  // Runs on this thread, which the destructor of StatusItem joins, so the handler must not destroy
  // the item itself. The same holds for reopen and command.
  if (handlers.lost) handlers.lost();
}

namespace {

// userdata is the pointer that start registered. The Impl stays at one heap address when the
// StatusItem around it is moved, so the pointer remains valid.
StatusItem::Impl& self_of(void* userdata) { return *static_cast<StatusItem::Impl*>(userdata); }

// ---- org.kde.StatusNotifierItem ----

int get_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
  // Four properties share this getter; the name that sd-bus passes picks the value, and Title
  // takes the last branch.
  const std::string_view name(property);
  const std::string value(name == "Id"         ? kId
                          : name == "Category" ? std::string_view("ApplicationStatus")
                          : name == "Status"   ? std::string_view("Active")
                                               : kTitle);
  return sd_bus_message_append(reply, "s", value.c_str());
}

// An empty list still writes an empty array, which get_tooltip relies on to keep the signature
// complete.
int append_pixmaps(sd_bus_message* m, const std::vector<Pixmap>& pixmaps) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  for (const Pixmap& p : pixmaps) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0) r = sd_bus_message_append(m, "ii", static_cast<std::int32_t>(p.width), static_cast<std::int32_t>(p.height));
    // The length is in bytes, four per pixel as install asserts: a 22 by 22 icon has 1936.
    if (r >= 0) r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

int get_icon(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
  return append_pixmaps(reply, self_of(userdata).icon);
}

// (sa(iiay)ss): icon name, icon pixmaps, title, description; the title alone says it.
int get_tooltip(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  const std::string title(kTitle);
  int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
  // An empty icon name and no pixmaps: the fields must still be written, as the signature has a
  // place for each.
  if (r >= 0) r = sd_bus_message_append(reply, "s", "");
  if (r >= 0) r = append_pixmaps(reply, {});
  if (r >= 0) r = sd_bus_message_append(reply, "ss", title.c_str(), "");
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

int get_item_is_menu(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  // sd-bus reads a boolean as an int from the argument list, so 0 is false.
  return sd_bus_message_append(reply, "b", 0);
}

int get_menu_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "o", kMenuPath);
}

int on_activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // The click position is not read. The handler runs before the reply is sent, so a slow one
  // delays the tray and every other call to the item.
  if (const auto& reopen = self_of(userdata).handlers.reopen) reopen();
  return sd_bus_reply_method_return(m, "");
}

// The tray shows the menu itself (ItemIsMenu is false and Menu is set), and a middle
// click or a scroll means nothing here.
int on_ignored(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// sd-bus checks replies against these signatures, so a getter or method and its entry must change
// together. The table must outlive the connection, which keeps using it. CONST promises that a
// value stays the same while the item exists. The signals are only declared; nothing here sends
// them.
constexpr sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Category", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tooltip, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_item_is_menu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", get_menu_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", on_activate, 0),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", on_ignored, 0),
    SD_BUS_METHOD("ContextMenu", "ii", "", on_ignored, 0),
    SD_BUS_METHOD("Scroll", "is", "", on_ignored, 0),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// ---- com.canonical.dbusmenu ----

int get_menu_text(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*) {
  // Shared by TextDirection and Status, the latter being the fallback.
  return sd_bus_message_append(reply, "s", std::string_view(property) == "TextDirection" ? "ltr" : "normal");
}

int get_menu_version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "u", kMenuProtocolVersion);
}

int get_icon_theme_path(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "as", 0);
}

// A "clicked" on an entry sends its command; other events (hovered, opened, closed) and
// the separator do nothing. False for an id the menu does not have.
bool deliver_event(StatusItem::Impl& self, std::int32_t id, std::string_view event) {
  // Checked before the event's name, so a hover on an unknown id is reported as well.
  if (!is_menu_id(id)) return false;
  if (event != "clicked") return true;
  for (const MenuEntry& e : kMenu)
    if (e.id == id && e.command && self.handlers.command) self.handlers.command(*e.command);
  return true;
}

int on_get_layout(sd_bus_message* m, void*, sd_bus_error* err) {
  std::int32_t parent = 0, depth = 0;
  std::vector<std::string> names;
  // The reads must follow the order of the method's signature, "iias": parent, depth, then the
  // property names.
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r >= 0) r = read_strings(m, names);
  if (r < 0) return r;
  if (!is_menu_id(parent)) return invalid_id(err, parent);
  return reply_with(m, [&](sd_bus_message* reply) {
    // The revision precedes the layout. Parent 0 with depth 1 gives the root and its four entries;
    // parent 2 gives that entry with an empty child list.
    const int a = sd_bus_message_append(reply, "u", kMenuRevision);
    return a < 0 ? a : append_layout(reply, parent, depth, names);
  });
}

int on_get_group_properties(sd_bus_message* m, void*, sd_bus_error*) {
  std::vector<std::int32_t> ids;
  std::vector<std::string> names;
  int r = read_ids(m, ids);
  if (r >= 0) r = read_strings(m, names);
  if (r < 0) return r;
  // Names are read before this point, so an empty id list can still be combined with a choice of
  // properties.
  if (ids.empty()) {  // an empty list asks for every item
    ids.push_back(kRootId);
    for (const MenuEntry& e : kMenu) ids.push_back(e.id);
  }
  return reply_with(m, [&](sd_bus_message* reply) {
    int a = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (const std::int32_t id : ids) {
      // Skipped before the struct is opened, so no half-written element is left in the array.
      if (!is_menu_id(id)) continue;  // unknown ids are left out of the answer
      if (a >= 0) a = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (a >= 0) a = sd_bus_message_append(reply, "i", id);
      if (a >= 0) a = append_properties(reply, id, names);
      if (a >= 0) a = sd_bus_message_close_container(reply);
    }
    return a < 0 ? a : sd_bus_message_close_container(reply);
  });
}

int on_get_property(sd_bus_message* m, void*, sd_bus_error* err) {
  std::int32_t id = 0;
  const char* name = nullptr;
  if (const int r = sd_bus_message_read(m, "is", &id, &name); r < 0) return r;
  if (!is_menu_id(id)) return invalid_id(err, id);
  const std::string_view want(name);
  // Empty text stands for "not found", as no property given here has an empty value.
  std::string value;
  if (id == kRootId && want == "children-display") value = "submenu";
  for (const MenuEntry& e : kMenu) {
    if (e.id != id) continue;
    if (e.label.empty() && want == "type") value = "separator";
    if (!e.label.empty() && want == "label") value = e.label;
  }
  // Defaults that append_properties leaves out end here too: asking for "enabled" is answered with
  // an error.
  if (value.empty()) return sd_bus_error_setf(err, SD_BUS_ERROR_INVALID_ARGS, "menu item %d has no property %s", id, name);
  return sd_bus_reply_method_return(m, "v", "s", value.c_str());
}

int on_event(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  std::int32_t id = 0;
  const char* event = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &event);
  if (r >= 0) r = sd_bus_message_skip(m, "vu");  // the event's data and time are not used
  if (r < 0) return r;
  // Ignored events on known ids count as delivered, so the tray gets an empty answer rather than
  // an error.
  if (!deliver_event(self_of(userdata), id, event)) return invalid_id(err, id);
  return sd_bus_reply_method_return(m, "");
}

// Answers the ids that were not found; every event of the group failing is an error.
int on_event_group(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  std::vector<std::int32_t> missing;
  std::size_t count = 0;
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  // Entering a struct gives 0 at the end of the array, which ends the loop; a negative result
  // skips the exit below and is returned.
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    std::int32_t id = 0;
    const char* event = nullptr;
    r = sd_bus_message_read(m, "is", &id, &event);
    if (r >= 0) r = sd_bus_message_skip(m, "vu");
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r < 0) break;
    ++count;
    // Events are delivered as they are read, so a malformed one later in the group does not undo
    // the earlier ones.
    if (!deliver_event(self_of(userdata), id, event)) missing.push_back(id);
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r < 0) return r;
  // Events for 2 and 9 are answered with the list [9], while one for 9 alone is an error. An empty
  // group gets an empty list.
  if (count > 0 && missing.size() == count) return invalid_id(err, missing.front());
  return reply_with(m, [&](sd_bus_message* reply) { return append_ids(reply, missing); });
}

// The menu is fixed: opening it never needs a new layout.
int on_about_to_show(sd_bus_message* m, void*, sd_bus_error* err) {
  std::int32_t id = 0;
  if (const int r = sd_bus_message_read(m, "i", &id); r < 0) return r;
  if (!is_menu_id(id)) return invalid_id(err, id);
  return sd_bus_reply_method_return(m, "b", 0);
}

int on_about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
  // Unlike in on_event_group, a group made up of unknown ids alone is still answered with a list,
  // not an error.
  std::vector<std::int32_t> ids, missing;
  int r = read_ids(m, ids);
  if (r < 0) return r;
  for (const std::int32_t id : ids)
    if (!is_menu_id(id)) missing.push_back(id);
  return reply_with(m, [&](sd_bus_message* reply) {
    const int a = sd_bus_message_append(reply, "ai", 0);  // none needs an update
    return a < 0 ? a : append_ids(reply, missing);
  });
}

// The same rules apply as for kItemVtable: signatures must match what the handlers read and
// append, and the signals are declared but not sent.
constexpr sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", get_menu_version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_menu_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", get_icon_theme_path, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", on_get_layout, 0),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", on_get_group_properties, 0),
    SD_BUS_METHOD("GetProperty", "is", "v", on_get_property, 0),
    SD_BUS_METHOD("Event", "isvu", "", on_event, 0),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", on_event_group, 0),
    SD_BUS_METHOD("AboutToShow", "i", "b", on_about_to_show, 0),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", on_about_to_show_group, 0),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// ---- registration ----

int on_registered(sd_bus_message* m, void* userdata, sd_bus_error*) {
  StatusItem::Impl& self = self_of(userdata);
  // The watcher's departure may have settled the outcome first, and the promise cannot be set
  // twice.
  if (self.phase != StatusItem::Impl::Phase::Registering) return 0;
  // A watcher that stays silent ends here as well: when the call limit runs out, sd-bus delivers
  // an error reply of its own.
  if (sd_bus_message_is_method_error(m, nullptr))
    self.end_registration(qv::fail(session_bus::error(sd_bus_message_get_errno(m), sd_bus_message_get_error(m),
                                                      "the status notifier watcher refused the item")));
  else
    self.end_registration({});
  return 0;
}

int on_watcher_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // With watcher_owner ":1.40", a queued change from ":1.12" to ":1.40" is passed over, while a
  // change away from ":1.40" ends the item.
  StatusItem::Impl& self = self_of(userdata);
  const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  // A new owner is a new watcher that never heard of the item: that is a loss too.
  if (self.watcher_owner != old_owner) return 0;
  if (self.phase == StatusItem::Impl::Phase::Registering)
    self.end_registration(qv::fail("the status notifier watcher left the bus before it answered"));
  // Makes serve return, after which run closes the bus and calls lost if the item was registered.
  self.finished = true;
  return 0;
}

// Runs on the installing thread before the bus thread exists. Success means only that the
// registration was queued; the watcher's verdict arrives through the promise. After a failure the
// caller drops the Impl, which closes whatever connection was made.
qv::Status start(StatusItem::Impl& self) {
  auto bus = session_bus::open_session();
  if (!bus) return qv::fail(std::move(bus.error()));
  self.bus = std::move(*bus);
  sd_bus* b = self.bus.get();
  // Set before the first call so that the lookup below is limited too. sd-bus takes microseconds,
  // so 5 s is passed as 5000000.
  int r = sd_bus_set_method_call_timeout(b, static_cast<std::uint64_t>(kCallLimit.count()));
  if (r < 0) return qv::fail_errno(-r, "set the bus call limit");

  // Watch the watcher before asking who it is, so that it cannot leave unseen between.
  r = sd_bus_add_match(b, nullptr, kWatcherOwnerMatch, on_watcher_owner_changed, &self);
  if (r < 0) return qv::fail_errno(-r, "watch the status notifier watcher's bus name");
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  r = sd_bus_call_method(b, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                         &err, &reply, "s", kWatcherName);
  if (r < 0) {
    // Both the test and the message read err, so they must come before it is freed.
    const bool absent = sd_bus_error_has_name(&err, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
    qv::Error e = absent ? qv::Error("no status notifier watcher on the session bus (nothing owns " +
                                     std::string(kWatcherName) + ")")
                         : session_bus::error(r, &err, "look up the status notifier watcher");
    sd_bus_error_free(&err);
    return qv::fail(std::move(e));
  }
  const char* owner = nullptr;
  r = sd_bus_message_read(reply, "s", &owner);
  // owner points into the reply, so it is copied before the reply is released.
  if (r >= 0) self.watcher_owner = owner;
  sd_bus_message_unref(reply);
  if (r < 0) return qv::fail_errno(-r, "read the status notifier watcher's owner");

  // Exported before the name is requested, so whoever finds the name also finds the objects. With
  // a null slot, the registration lasts as long as the connection.
  r = sd_bus_add_object_vtable(b, nullptr, kItemPath, kItemInterface, kItemVtable, &self);
  if (r >= 0) r = sd_bus_add_object_vtable(b, nullptr, kMenuPath, kMenuInterface, kMenuVtable, &self);
  if (r < 0) return qv::fail_errno(-r, "export the status item");
  // Without the queue flag a name someone holds is refused at once rather than waited for.
  r = sd_bus_request_name(b, self.bus_name.c_str(), 0);
  if (r < 0) return qv::fail_errno(-r, "take the bus name " + self.bus_name);

  // Sent to the watcher that owned the name just now; its answer, or its leaving, is
  // taken on the bus thread, which already serves the item while the watcher reads it.
  sd_bus_message* call = nullptr;
  r = sd_bus_message_new_method_call(b, &call, self.watcher_owner.c_str(), kWatcherPath, kWatcherName,
                                     "RegisterStatusNotifierItem");
  if (r >= 0) r = sd_bus_message_append(call, "s", self.bus_name.c_str());
  // Returns without waiting for the answer, which goes to on_registered. The timeout of 0 selects
  // the limit set above.
  if (r >= 0) r = sd_bus_call_async(b, nullptr, call, on_registered, &self, 0);
  // sd-bus holds its own reference to a queued call, and a null pointer is accepted if the message
  // could not be made.
  sd_bus_message_unref(call);
  if (r < 0) return qv::fail_errno(-r, "send the registration to the status notifier watcher");
  return {};
}

}  // namespace

// ---- public ----

StatusItem::StatusItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as unique_ptr needs in order to destroy it.
StatusItem::StatusItem(StatusItem&&) noexcept = default;
// Destroys the item held before, so it waits for that item's bus thread.
StatusItem& StatusItem::operator=(StatusItem&&) noexcept = default;
// Members go in reverse order: the thread is asked to stop and joined, and only then is the
// connection closed.
StatusItem::~StatusItem() = default;

// Must not be called on a moved-from item, which has no Impl.
const std::string& StatusItem::bus_name() const { return impl_->bus_name; }

// Blocks until the watcher accepts or refuses the item, leaves, or lets the call limit pass. On
// success the returned item owns the bus thread and the connection.
qv::Result<StatusItem> install(const std::function<std::vector<Pixmap>()>& icon, Handlers handlers) {
  auto impl = std::make_unique<StatusItem::Impl>();
  impl->handlers = std::move(handlers);
  // Called once, on the caller's thread; without a function the item simply has no pixmaps.
  if (icon) impl->icon = icon();
  for ([[maybe_unused]] const Pixmap& p : impl->icon)
    assert(p.width > 0 && p.height > 0 &&
           p.argb.size() == static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4 &&
           "a status item pixmap holds four bytes per pixel");
  // Process 4321 gets "org.kde.StatusNotifierItem-4321-1". The suffix is fixed, so a second live
  // item in the same process is refused the name and its install fails.
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";

  if (auto started = start(*impl); !started) return qv::fail(std::move(started.error()).context("install the status item"));
  // Taken before the thread starts, since from then on the promise is the bus thread's.
  auto answered = impl->registration.get_future();
  // The raw pointer stays valid because the Impl's own destructor joins this thread.
  impl->thread = std::jthread([self = impl.get()](std::stop_token stop) { self->run(std::move(stop)); });
  if (auto outcome = answered.get(); !outcome) return qv::fail(std::move(outcome.error()).context("install the status item"));
  return StatusItem(std::move(impl));
}

}  // namespace qv_platform::status_item
