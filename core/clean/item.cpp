/*
 * Turns a planned folder into its JSON record and back. to_json and item_from_json must agree on
 * every key, and to_text and read_method on the two method names, or records already written can
 * no longer be read.
 */
#include "core/clean/item.h"

namespace dustpail::clean {
namespace {

Result<Method> read_method(const json::Json& v) {
  if (!v.is_string()) return fail("Expected a name.");
  // get_ref throws on a value that isn't a string, so the type test above must stay first.
  const auto& t = v.get_ref<const json::Json::string_t&>();
  if (t == "delete") return Method::Delete;
  if (t == "remove_worktree") return Method::RemoveWorktree;
  // An unknown name is an error instead of falling back to Delete, which would remove for good
  // what may have been meant for git.
  return fail("Unknown removal method.");
}

}  // namespace

// Every value but Delete gives "remove_worktree", so a new method needs its own case here and in
// read_method.
std::string_view to_text(Method m) { return m == Method::Delete ? "delete" : "remove_worktree"; }

json::Json to_json(const Item& item) {
  json::Json restore = json::Json::array();
  for (const auto& command : item.restore) {
    json::Json c = json::Json::array();
    for (const auto& arg : command) c.push_back(arg);
    // Each command stays an array of its own, as in [["npm","ci"]], so arguments with spaces
    // survive.
    restore.push_back(std::move(c));
  }
  json::Json j = json::Json::object();
  j["project_id"] = item.project_id;
  j["project_name"] = item.project_name;
  j["project_path"] = json::path_value(item.project_path);
  j["path"] = json::path_value(item.path);
  j["label"] = item.label;
  j["kind"] = item.kind;
  j["bytes"] = item.bytes;
  j["restore"] = std::move(restore);
  j["restore_dir"] = json::path_value(item.restore_dir);
  j["method"] = std::string(to_text(item.method));
  j["min_idle_days"] = item.min_idle_days;
  return j;
}

Result<Item> item_from_json(const json::Json& v) {
  json::Fields f(v, "Item");
  Item item;
  item.project_id = f.required("project_id", json::read_text);
  item.project_name = f.required("project_name", json::read_text);
  item.project_path = f.required("project_path", json::read_path);
  item.path = f.required("path", json::read_path);
  item.label = f.required("label", json::read_text);
  item.kind = f.required("kind", json::read_text);
  item.bytes = f.required("bytes", json::read_integer<std::uint64_t>);
  item.restore = f.required("restore", json::list_of(json::list_of(json::read_text)));
  item.restore_dir = f.required("restore_dir", json::read_path);
  item.method = f.or_default("method", read_method, Method::Delete);
  // The default is the longer of the two idle limits, so a record without the key asks for 45
  // days, not 14.
  item.min_idle_days = f.or_default("min_idle_days", json::read_integer<std::int64_t>, kDeadIdleDays);
  // The reads above hand back plain values and leave their errors in `f`; `item` may be used only
  // after this test.
  if (auto r = f.result(); !r) return fail(r.error());
  return item;
}

}  // namespace dustpail::clean
