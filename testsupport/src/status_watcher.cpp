/*
 * Plays the desktop's side of the tray protocol on D-Bus: it owns the watcher name, accepts item
 * registrations, and lets a test read an item's properties and drive its menu. It holds two
 * connections. start exports the watcher object, takes the name and gives the first connection to
 * a serving thread, where on_register runs; the test's own queries go over the second, one at a
 * time under tray_mu_. Menu methods share one path: menu_call looks up the item's menu object,
 * sends the call and hands the reply to a reader, which turns nested containers into plain values.
 */
#include "testsupport/status_watcher.hpp"

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <utility>

namespace testsupport {

namespace {

using qv_platform::status_item::Pixmap;

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr std::chrono::microseconds kTrayCallLimit = std::chrono::seconds(3);

struct Unref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, Unref>;

// Sends one method call and blocks for the reply. append writes the arguments and returns a
// negative errno on failure, in which case nothing is sent. The reply owns the strings and arrays
// read from it, so a caller must copy them before the Message goes away.
qv::Result<Message> call(sd_bus* bus, const std::string& service, const std::string& path, const char* interface,
                         const char* member, const std::function<int(sd_bus_message*)>& append) {
  const std::string what = std::string("call ") + member + " on " + service + path;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus, &raw, service.c_str(), path.c_str(), interface, member);
  if (r < 0) return qv::fail_errno(-r, what);
  Message request(raw);
  r = append(request.get());
  if (r < 0) return qv::fail_errno(-r, what);
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // A timeout of 0 means the connection's default, which start shortens for tray_ but not for
  // watcher_.
  r = sd_bus_call(bus, request.get(), 0, &err, &reply);
  if (r < 0) {
    qv::Error e = qv_platform::session_bus::error(r, &err, what);
    sd_bus_error_free(&err);
    return qv::fail(std::move(e));
  }
  return Message(reply);
}

// The reply's body is a variant, so a reader must enter a 'v' container first.
qv::Result<Message> get_property(sd_bus* bus, const std::string& service, const std::string& path,
                                 const std::string& interface, const std::string& name) {
  return call(bus, service, path, "org.freedesktop.DBus.Properties", "Get", [&](sd_bus_message* m) {
    return sd_bus_message_append(m, "ss", interface.c_str(), name.c_str());
  });
}

// Reads one variant whose value is a string, object path, boolean or number as text.
int read_variant_text(sd_bus_message* m, std::string& out) {
  char type = 0;
  const char* contents = nullptr;
  int r = sd_bus_message_peek_type(m, &type, &contents);
  if (r <= 0) return r < 0 ? r : -EBADMSG;
  if (type != 'v') return -EBADMSG;
  r = sd_bus_message_enter_container(m, 'v', contents);
  if (r < 0) return r;
  const std::string_view kind(contents);
  if (kind == "s" || kind == "o") {
    const char* s = nullptr;
    r = sd_bus_message_read_basic(m, kind[0], &s);
    if (r >= 0) out = s;
  } else if (kind == "b") {
    // sd-bus stores a boolean as an int, so reading into a bool would write past it.
    int b = 0;
    r = sd_bus_message_read_basic(m, 'b', &b);
    out = b ? "true" : "false";
  } else if (kind == "i") {
    std::int32_t i = 0;
    r = sd_bus_message_read_basic(m, 'i', &i);
    out = std::to_string(i);
  } else if (kind == "u") {
    std::uint32_t u = 0;
    r = sd_bus_message_read_basic(m, 'u', &u);
    out = std::to_string(u);
  } else {
    // Other types give only their signature, such as "<ay>" for a byte array. The value must still
    // be skipped, because exit_container fails while unread data remains.
    out = "<" + std::string(kind) + ">";
    r = sd_bus_message_skip(m, contents);
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

int read_pixmaps(sd_bus_message* m, std::vector<Pixmap>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "(iiay)");
  // Entering returns 1 for a struct and 0 at the end of the array, so r tells a finished loop from
  // a failed one. The other readers here loop the same way.
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "iiay")) > 0) {
    Pixmap p;
    const void* data = nullptr;
    std::size_t size = 0;
    r = sd_bus_message_read(m, "ii", &p.width, &p.height);
    if (r >= 0) r = sd_bus_message_read_array(m, 'y', &data, &size);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    p.argb.assign(bytes, bytes + size);
    out.push_back(std::move(p));
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// The id and a{sv} that open a layout node and a group-properties entry.
int read_id_and_properties(sd_bus_message* m, StatusWatcher::MenuNode& node) {
  // The caller has entered the struct around these two fields and must exit it, since what follows
  // differs: read_node goes on to the children, group_properties does not.
  int r = sd_bus_message_read(m, "i", &node.id);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "{sv}");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    std::string value;
    r = sd_bus_message_read(m, "s", &key);
    if (r >= 0) r = read_variant_text(m, value);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) node.properties[key] = value;
  }
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

// Reads a node and, by recursion, its subtree. Each child is a variant that holds the same
// (ia{sv}av) struct, so a root with two leaves enters the loop twice and each leaf's own child
// array ends at once.
int read_node(sd_bus_message* m, StatusWatcher::MenuNode& node) {
  int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = read_id_and_properties(m, node);
  if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "v");
  while (r >= 0 && (r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
    StatusWatcher::MenuNode child;
    r = read_node(m, child);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    node.children.push_back(std::move(child));
  }
  if (r >= 0) r = sd_bus_message_exit_container(m);
  if (r >= 0) r = sd_bus_message_exit_container(m);
  return r;
}

int read_ids(sd_bus_message* m, std::vector<std::int32_t>& out) {
  const void* data = nullptr;
  std::size_t size = 0;
  const int r = sd_bus_message_read_array(m, 'i', &data, &size);
  if (r < 0) return r;
  const auto* ids = static_cast<const std::int32_t*>(data);
  // size is in bytes: 12 bytes make 3 ids.
  out.assign(ids, ids + size / sizeof(std::int32_t));
  return r;
}

int append_ids(sd_bus_message* m, const std::vector<std::int32_t>& ids) {
  return sd_bus_message_append_array(m, 'i', ids.data(), ids.size() * sizeof(std::int32_t));
}

}  // namespace

// Runs on the serving thread for a RegisterStatusNotifierItem call. A negative result makes sd-bus
// answer with an error, either the one set in err or the errno.
int StatusWatcher::on_register(sd_bus_message* m, void* userdata, sd_bus_error* err) {
  auto& self = *static_cast<StatusWatcher*>(userdata);
  const char* service = nullptr;
  if (const int r = sd_bus_message_read(m, "s", &service); r < 0) return r;
  {
    // Held only for the flag: the call to the item below can block, and registrations() and
    // refuse_registrations() must not wait for it.
    std::lock_guard lock(self.mu_);
    if (self.refuse_) return sd_bus_error_set(err, SD_BUS_ERROR_ACCESS_DENIED, "the stand-in refuses items");
  }
  // As a desktop's watcher does, it reads the item before it answers: an item that
  // waits for the answer without serving its bus is never shown.
  auto id = get_property(sd_bus_message_get_bus(m), service, kItemPath, kItemInterface, "Id");
  std::string id_text;
  // A failed read can leave text in id_text, for example "0" for a number, so it is cleared to
  // count as missing.
  if (id && read_variant_text(id->get(), id_text) < 0) id_text.clear();
  if (!id || id_text.empty())
    return sd_bus_error_set(err, SD_BUS_ERROR_INVALID_ARGS, "the stand-in could not read the item's Id");
  std::lock_guard lock(self.mu_);
  self.registrations_.push_back({service, sd_bus_message_get_sender(m), id_text});
  return sd_bus_reply_method_return(m, "");
}

// Opens two connections because the serving thread keeps watcher_ busy and an sd-bus connection
// must not be used from two threads at once.
qv::Result<std::unique_ptr<StatusWatcher>> StatusWatcher::start(const std::string& address) {
  std::unique_ptr<StatusWatcher> w(new StatusWatcher);
  auto watcher = qv_platform::session_bus::open_at(address);
  if (!watcher) return qv::fail(std::move(watcher.error()));
  auto tray = qv_platform::session_bus::open_at(address);
  if (!tray) return qv::fail(std::move(tray.error()));
  w->watcher_ = std::move(*watcher);
  w->tray_ = std::move(*tray);
  // A test that expects an answer should not wait sd-bus's default 25 s to fail.
  if (const int r = sd_bus_set_method_call_timeout(w->tray_.get(), static_cast<std::uint64_t>(kTrayCallLimit.count())); r < 0)
    return qv::fail_errno(-r, "set the tray's call limit");

  // Static because sd-bus keeps the pointer and does not copy the table.
  static const sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", &StatusWatcher::on_register, 0),
      SD_BUS_VTABLE_END,
  };
  // Exported before the name is taken, so a client that sees the name finds the object in place.
  // w.get() is the userdata on_register casts back, and it stays the same when the unique_ptr is
  // returned.
  int r = sd_bus_add_object_vtable(w->watcher_.get(), nullptr, kWatcherPath, kWatcherName, vtable, w.get());
  if (r < 0) return qv::fail_errno(-r, "export the stand-in watcher");
  // Without flags this fails if the name already has an owner; it does not queue for it.
  r = sd_bus_request_name(w->watcher_.get(), kWatcherName, 0);
  if (r < 0) return qv::fail_errno(-r, std::string("take the bus name ") + kWatcherName);
  w->thread_ = std::jthread([bus = w->watcher_.get()](std::stop_token stop) {
    (void)qv_platform::session_bus::serve(bus, std::move(stop));
  });
  return w;
}

// The jthread member asks the serving loop to stop and joins it when it is destroyed.
StatusWatcher::~StatusWatcher() = default;

void StatusWatcher::refuse_registrations() {
  std::lock_guard lock(mu_);
  refuse_ = true;
}

std::vector<StatusWatcher::Registration> StatusWatcher::registrations() const {
  std::lock_guard lock(mu_);
  return registrations_;
}

// Afterwards registration calls go unserved, but queries still work, as they use tray_.
qv::Status StatusWatcher::drop_name() {
  // The connection is the caller's once the serving thread has ended.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  if (const int r = sd_bus_release_name(watcher_.get(), kWatcherName); r < 0)
    return qv::fail_errno(-r, std::string("give up the bus name ") + kWatcherName);
  return {};
}

qv::Result<std::string> StatusWatcher::property(const std::string& service, const std::string& path,
                                                const std::string& interface, const std::string& name) {
  std::lock_guard lock(tray_mu_);
  auto reply = get_property(tray_.get(), service, path, interface, name);
  if (!reply) return qv::fail(std::move(reply.error()));
  std::string text;
  if (const int r = read_variant_text(reply->get(), text); r < 0) return qv::fail_errno(-r, "read property " + name);
  return text;
}

qv::Result<std::vector<Pixmap>> StatusWatcher::icon(const std::string& service) {
  std::lock_guard lock(tray_mu_);
  auto reply = get_property(tray_.get(), service, kItemPath, kItemInterface, "IconPixmap");
  if (!reply) return qv::fail(std::move(reply.error()));
  std::vector<Pixmap> pixmaps;
  // Entering with the full signature makes a property of another type fail here instead of being
  // misread.
  int r = sd_bus_message_enter_container(reply->get(), 'v', "a(iiay)");
  if (r >= 0) r = read_pixmaps(reply->get(), pixmaps);
  if (r < 0) return qv::fail_errno(-r, "read IconPixmap");
  return pixmaps;
}

qv::Result<StatusWatcher::ToolTip> StatusWatcher::tooltip(const std::string& service) {
  std::lock_guard lock(tray_mu_);
  auto reply = get_property(tray_.get(), service, kItemPath, kItemInterface, "ToolTip");
  if (!reply) return qv::fail(std::move(reply.error()));
  sd_bus_message* m = reply->get();
  ToolTip tip;
  const char *icon_name = nullptr, *title = nullptr, *description = nullptr;
  int r = sd_bus_message_enter_container(m, 'v', "(sa(iiay)ss)");
  if (r >= 0) r = sd_bus_message_enter_container(m, 'r', "sa(iiay)ss");
  if (r >= 0) r = sd_bus_message_read(m, "s", &icon_name);
  if (r >= 0) r = read_pixmaps(m, tip.icon);
  if (r >= 0) r = sd_bus_message_read(m, "ss", &title, &description);
  if (r < 0) return qv::fail_errno(-r, "read ToolTip");
  // The three pointers are valid only while reply lives, so they are copied into tip. The open
  // containers need no exit, since nothing more is read.
  tip.icon_name = icon_name;
  tip.title = title;
  tip.description = description;
  return tip;
}

qv::Result<std::string> StatusWatcher::menu_path(const std::string& service) {
  return property(service, kItemPath, kItemInterface, "Menu");
}

// append fills in the arguments and read parses the answer; both run before this returns, so the
// callers' lambdas can capture locals by reference.
qv::Status StatusWatcher::menu_call(const std::string& service, const char* member, const Fill& append,
                                    const Fill& read) {
  // Fetched before the lock because property takes tray_mu_ itself. It is read anew each time, so
  // a changed menu path is followed.
  auto path = menu_path(service);
  if (!path) return qv::fail(std::move(path.error()));
  std::lock_guard lock(tray_mu_);
  auto reply = call(tray_.get(), service, *path, kMenuInterface, member, append);
  if (!reply) return qv::fail(std::move(reply.error()));
  if (const int r = read(reply->get()); r < 0) return qv::fail_errno(-r, std::string("read the answer to ") + member);
  return {};
}

qv::Result<StatusWatcher::MenuNode> StatusWatcher::layout(const std::string& service, std::int32_t parent,
                                                          std::int32_t depth) {
  // The final 0 appended for "iias" is the length of the property name list; dbusmenu takes an
  // empty list as a request for all properties.
  MenuNode root;
  auto done = menu_call(
      service, "GetLayout", [&](sd_bus_message* m) { return sd_bus_message_append(m, "iias", parent, depth, 0); },
      [&](sd_bus_message* m) {
        // The revision comes before the node in the answer and must be read to reach it.
        std::uint32_t revision = 0;
        const int r = sd_bus_message_read(m, "u", &revision);
        return r < 0 ? r : read_node(m, root);
      });
  if (!done) return qv::fail(std::move(done.error()));
  return root;
}

// In "isvu" the variant takes two arguments, its signature "i" and the value 0; the last 0u is the
// timestamp.
qv::Status StatusWatcher::menu_event(const std::string& service, std::int32_t id, const std::string& event) {
  return menu_call(
      service, "Event",
      [&](sd_bus_message* m) { return sd_bus_message_append(m, "isvu", id, event.c_str(), "i", 0, 0u); },
      [](sd_bus_message*) { return 0; });
}

qv::Result<std::vector<StatusWatcher::MenuNode>> StatusWatcher::group_properties(const std::string& service,
                                                                                const std::vector<std::int32_t>& ids) {
  std::vector<MenuNode> nodes;
  auto done = menu_call(
      service, "GetGroupProperties",
      [&](sd_bus_message* m) {
        const int r = append_ids(m, ids);
        return r < 0 ? r : sd_bus_message_append(m, "as", 0);
      },
      [&](sd_bus_message* m) {
        int r = sd_bus_message_enter_container(m, 'a', "(ia{sv})");
        while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "ia{sv}")) > 0) {
          MenuNode node;
          r = read_id_and_properties(m, node);
          if (r >= 0) r = sd_bus_message_exit_container(m);
          nodes.push_back(std::move(node));
        }
        return r;
      });
  if (!done) return qv::fail(std::move(done.error()));
  return nodes;
}

// Sends the clicks in one message: ids 3 and 5 become two (isvu) structs in one array. The result
// is the list of ids the item reports as errors, not those it handled.
qv::Result<std::vector<std::int32_t>> StatusWatcher::event_group(const std::string& service,
                                                                 const std::vector<std::int32_t>& clicked) {
  std::vector<std::int32_t> errors;
  auto done = menu_call(
      service, "EventGroup",
      [&](sd_bus_message* m) {
        int r = sd_bus_message_open_container(m, 'a', "(isvu)");
        for (const std::int32_t id : clicked)
          if (r >= 0) r = sd_bus_message_append(m, "(isvu)", id, "clicked", "i", 0, 0u);
        return r < 0 ? r : sd_bus_message_close_container(m);
      },
      [&](sd_bus_message* m) { return read_ids(m, errors); });
  if (!done) return qv::fail(std::move(done.error()));
  return errors;
}

qv::Result<bool> StatusWatcher::about_to_show(const std::string& service, std::int32_t id) {
  int update = 0;
  auto done = menu_call(
      service, "AboutToShow", [&](sd_bus_message* m) { return sd_bus_message_append(m, "i", id); },
      [&](sd_bus_message* m) { return sd_bus_message_read(m, "b", &update); });
  if (!done) return qv::fail(std::move(done.error()));
  return update != 0;
}

qv::Result<StatusWatcher::UpdatesAndErrors> StatusWatcher::about_to_show_group(const std::string& service,
                                                                               const std::vector<std::int32_t>& ids) {
  // The answer holds two arrays of ids, and the order of the reads decides which is which: updates
  // first, then errors.
  UpdatesAndErrors answer;
  auto done = menu_call(
      service, "AboutToShowGroup", [&](sd_bus_message* m) { return append_ids(m, ids); },
      [&](sd_bus_message* m) {
        const int r = read_ids(m, answer.updates);
        return r < 0 ? r : read_ids(m, answer.errors);
      });
  if (!done) return qv::fail(std::move(done.error()));
  return answer;
}

// Passes 0, 0 as the click position. Success means only that the item answered without an error.
qv::Status StatusWatcher::activate(const std::string& service) {
  std::lock_guard lock(tray_mu_);
  auto reply = call(tray_.get(), service, kItemPath, kItemInterface, "Activate",
                    [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, 0); });
  if (!reply) return qv::fail(std::move(reply.error()));
  return {};
}

}  // namespace testsupport
