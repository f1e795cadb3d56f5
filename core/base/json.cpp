/*
 * Builds an ordered DOM from JSON text, writes it back as text, and reads typed values out of it.
 * In `parse`, `sax` drives a `Builder` with one event at a time; the builder keeps a stack of open
 * containers and a pointer to the value awaiting its content. A refused event ends the run, and
 * its sentence comes back as the error. The readers then check single DOM values, while `Fields`
 * looks up members by name and keeps the first fault of a record.
 */
#include "core/base/json.h"

#include <memory>
#include <unordered_set>

#include "core/base/text.h"

namespace dustpail::json {
namespace {

// Objects with this many keys get a hash index for the duplicate check; smaller ones are
// searched in place.
constexpr std::size_t kIndexFrom = 32;

// Builds the DOM from the reading events, refusing duplicate keys when asked to.
class Builder {
 public:
  explicit Builder(ParseOptions options) : options_(options) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(std::int64_t v) { return put(Json(v)); }
  bool number_unsigned(std::uint64_t v) { return put(Json(v)); }
  bool number_float(double v) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }

  bool start_object() { return open(Json::object()); }
  bool start_array() { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // Finds or creates the member whose value the next event will fill. `slot_` carries that place
  // over to `place`, so a key must come before each value in an object.
  bool key(std::string& k) {
    Frame& f = frames_.back();
    auto& members = f.node->get_ref<Json::object_t&>();
    Json* existing = nullptr;
    // With an index, a new key costs one hash lookup; only a repeated key needs the walk to its
    // member.
    if (f.index) {
      if (f.index->contains(k)) existing = &lookup(members, k);
    } else {
      for (auto& m : members) {
        if (m.first == k) {
          existing = &m.second;
          break;
        }
      }
    }
    if (existing) {
      if (options_.duplicates == Duplicates::Refuse) {
        refusal_ = fmt::format("The key \"{}\" occurs twice in one object.", k);
        return false;
      }
      // The later value overwrites the whole earlier one: {"a":{"x":1},"a":{"y":2}} ends as
      // {"a":{"y":2}}, not as a merge.
      slot_ = existing;
      return true;
    }
    // The 32nd distinct key builds the index: 31 members are present, and 31 + 1 reaches the
    // limit. The present keys are copied in first, then the new one joins them below.
    if (!f.index && members.size() + 1 >= kIndexFrom) {
      f.index = std::make_unique<std::unordered_set<std::string>>();
      for (const auto& m : members) f.index->insert(m.first);
    }
    // Must come before the append, which moves the text out of `k`.
    if (f.index) f.index->insert(k);
    // Appended straight to the underlying vector: ordered_map's own insert searches again.
    auto& vec = static_cast<Json::object_t::Container&>(members);
    // The null only holds the place until the value's event arrives.
    vec.emplace_back(std::move(k), nullptr);
    slot_ = &vec.back().second;
    return true;
  }

  const std::string& refusal() const { return refusal_; }
  Json& root() { return root_; }

 private:
  struct Frame {
    // Points into the parent's storage. It stays valid because a parent gets no new element or
    // member while this child is open.
    Json* node;
    // Null for arrays and for objects that haven't reached `kIndexFrom` keys.
    std::unique_ptr<std::unordered_set<std::string>> index;
  };

  static Json& lookup(Json::object_t& members, const std::string& k) {
    for (auto& m : members) {
      if (m.first == k) return m.second;
    }
    return members.begin()->second;  // unreachable: the index names only present keys
  }

  // Places a value where the parser is: the root, the next array element or the slot of the
  // last key.
  Json* place(Json&& v) {
    // No open container means this is the outermost value.
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* top = frames_.back().node;
    if (top->is_array()) {
      auto& items = top->get_ref<Json::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  // The container is placed before its frame is pushed, since `place` takes the top frame as the
  // parent.
  bool open(Json&& container) {
    Json* node = place(std::move(container));
    frames_.push_back(Frame{node, nullptr});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  ParseOptions options_;
  Json root_;
  std::vector<Frame> frames_;
  // Set by `key` and good until that object's member vector grows again; array elements don't use
  // it.
  Json* slot_ = nullptr;
  // Empty unless a key was refused; `sax` reads it to explain the failed event.
  std::string refusal_;
};

std::string dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Result<Json> parse(std::string_view text, ParseOptions options) {
  // nlohmann takes a NUL byte for the end of the text, so a value followed by NULs would pass
  // for whole; a JSON text holds none anywhere.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos && !options.ignore_trailing) {
    return fail(fmt::format("The text isn't valid JSON (at byte {}).", nul));
  }
  Builder builder(options);
  if (auto r = sax(text, builder, options.max_depth, options.ignore_trailing); !r) return fail(std::move(r.error()));
  // `root()` gives a reference, so the explicit move is what keeps the tree from being copied.
  return std::move(builder.root());
}

std::string compact(const Json& value) { return dump(value, -1); }

std::string pretty(const Json& value) { return dump(value, 2); }

Json time_value(time::Timestamp t) { return Json(time::rfc3339(t)); }

Json path_value(std::string_view bytes) { return Json(text::path_record(bytes)); }

Json nullable_path(const std::optional<std::string>& bytes) { return bytes ? path_value(*bytes) : Json(nullptr); }

Json nullable(const std::optional<time::Timestamp>& value) {
  return value ? time_value(*value) : Json(nullptr);
}

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return fail("Expected a text.");
  return v.get_ref<const Json::string_t&>();
}

Result<std::string> read_path(const Json& v) {
  if (!v.is_string()) return fail("Expected a text.");
  return text::path_from_record(v.get_ref<const Json::string_t&>());
}

Result<bool> read_flag(const Json& v) {
  if (!v.is_boolean()) return fail("Expected true or false.");
  return v.get<bool>();
}

Result<time::Timestamp> read_time(const Json& v) {
  if (!v.is_string()) return fail("Expected a date and time.");
  auto t = time::parse_rfc3339(v.get_ref<const Json::string_t&>());
  if (!t) return fail("Expected a date and time.");
  return *t;
}

Result<std::string> read_enum_text(const Json& v, bool unit_object) {
  if (v.is_string()) return v.get_ref<const Json::string_t&>();
  // The size test comes before `begin()` is read, so an empty object fails with the sentence
  // below. {"dead": null} gives "dead"; {"dead": 1} fails.
  if (unit_object && v.is_object() && v.size() == 1 && v.begin().value().is_null()) return v.begin().key();
  return fail("Expected a name.");
}

// Keeps a pointer to `value`, which must outlive this object. For anything but an object the fault
// is set at once, so the typed getters give defaults without looking further.
Fields::Fields(const Json& value, std::string_view record) : record_(record) {
  if (value.is_object()) object_ = &value;
  else error_ = fmt::format("{}: Expected an object.", record_);
}

Result<void> Fields::result() const {
  if (!ok()) return fail(error_);
  return {};
}

const Json* Fields::find(std::string_view key) const {
  if (!object_) return nullptr;
  for (const auto& m : object_->get_ref<const Json::object_t&>()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

void Fields::note(std::string_view key, std::string_view problem) {
  // Nested records chain their faults: "Flags.git: Missing." noted under the key "flags" becomes
  // "Project.flags: Flags.git: Missing."
  if (error_.empty()) error_ = fmt::format("{}.{}: {}", record_, key, problem);
}

}  // namespace dustpail::json
