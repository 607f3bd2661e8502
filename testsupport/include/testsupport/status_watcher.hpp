// The desktop's side of the status item protocol as a stand-in, on a test's own bus:
//   [x] owns org.kde.StatusNotifierWatcher and records every RegisterStatusNotifierItem
//       (the name the item gave and who sent it); reads the item's Id before it answers,
//       as a desktop's watcher does, and accepts, or refuses when told to
//   [x] drops its name, as a tray that quits does
//   [x] as a tray: reads an item's and its menu's properties, the icon, the tooltip and
//       the menu's layout, and makes the menu's other calls and Activate
//   [ ] status notifier hosts, the watcher's signals and properties, forgetting items whose
//       name goes: nothing the item reads
// The watcher is served on a thread of its own; the tray calls run on the caller's thread
// over a second connection, one call at a time. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv/error.hpp"
#include "qv_platform/session_bus.hpp"
#include "qv_platform/status_item.hpp"

namespace testsupport {

class StatusWatcher {
 public:
  struct Registration {
    std::string service;  // as the item gave it
    std::string sender;   // the item's unique name
    std::string id;       // the item's Id, read before the answer
  };
  struct ToolTip {
    std::string icon_name;
    std::vector<qv_platform::status_item::Pixmap> icon;
    std::string title;
    std::string description;
  };
  // One menu item of a layout: its properties written as text ("true"/"false" for a
  // boolean) and its children in order.
  struct MenuNode {
    std::int32_t id = 0;
    std::map<std::string, std::string> properties;
    std::vector<MenuNode> children;
  };

  // Connects to the bus at `address` and takes the watcher's name.
  static qv::Result<std::unique_ptr<StatusWatcher>> start(const std::string& address);
  ~StatusWatcher();

  // Answers registrations from now on with an error.
  void refuse_registrations();
  std::vector<Registration> registrations() const;
  // Gives up the watcher's name and stops serving.
  qv::Status drop_name();

  // Tray calls on the item at bus name `service`. A property's value as text (strings,
  // object paths, numbers, "true"/"false").
  qv::Result<std::string> property(const std::string& service, const std::string& path, const std::string& interface,
                                   const std::string& name);
  qv::Result<std::vector<qv_platform::status_item::Pixmap>> icon(const std::string& service);
  qv::Result<ToolTip> tooltip(const std::string& service);
  // The layout the item's Menu property points at, from `parent` down `depth` levels.
  qv::Result<MenuNode> layout(const std::string& service, std::int32_t parent = 0, std::int32_t depth = -1);
  qv::Status menu_event(const std::string& service, std::int32_t id, const std::string& event = "clicked");
  // The menu's batch calls. Nodes come without children; the id lists are the menu's answers.
  qv::Result<std::vector<MenuNode>> group_properties(const std::string& service, const std::vector<std::int32_t>& ids);
  qv::Result<std::vector<std::int32_t>> event_group(const std::string& service, const std::vector<std::int32_t>& clicked);
  qv::Result<bool> about_to_show(const std::string& service, std::int32_t id);
  struct UpdatesAndErrors {
    std::vector<std::int32_t> updates;
    std::vector<std::int32_t> errors;
  };
  qv::Result<UpdatesAndErrors> about_to_show_group(const std::string& service, const std::vector<std::int32_t>& ids);
  qv::Status activate(const std::string& service);

 private:
  StatusWatcher() = default;
  static int on_register(::sd_bus_message* m, void* userdata, ::sd_bus_error* err);
  qv::Result<std::string> menu_path(const std::string& service);
  // Calls `member` on the menu the item's Menu property names and reads the answer with
  // `read`, both under tray_mu_; each returns a negative errno on failure.
  using Fill = std::function<int(::sd_bus_message*)>;
  qv::Status menu_call(const std::string& service, const char* member, const Fill& append, const Fill& read);

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<Registration> registrations_;
  bool refuse_ = false;

  // The watcher's connection: the serving thread's while it runs.
  qv_platform::session_bus::Bus watcher_;
  // The tray's connection: guarded by tray_mu_.
  std::mutex tray_mu_;
  qv_platform::session_bus::Bus tray_;
  // Last, so it is joined before the connections close.
  std::jthread thread_;
};

}  // namespace testsupport
