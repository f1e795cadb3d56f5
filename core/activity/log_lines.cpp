/*
 * Turns one line of JSON from an agent's session log into a CcLine or CxLine record, or into
 * nothing when the text or a listed value is refused. LineReader parses the line with simdjson and
 * walk() replays the result as events; when its buffers can't grow or the parse fails, json::sax
 * produces the events instead. Both routes feed a LineHandler, which holds the rules of the
 * record. It keeps a stack of the containers it records and a counter for those it skips, and
 * files each value by the top frame and the key just read. Only the parse buffers outlive a line.
 */
#include "core/activity/log_lines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

#include <simdjson.h>

#include "core/base/json.h"
#include "core/base/text.h"

namespace dustpail::aiweek {

namespace {

// Texts the agents put before what they write themselves into a user turn.
constexpr std::string_view kMachinePrefixes[] = {
    "<command-",         "<local-command",       "Caveat:",      "<task-notification",
    "<system-reminder",  "<bash-input",          "<bash-stdout", "<bash-stderr",
    "<scheduled-task",   "<artifact-",           "<create-pr",   "<user-prompt-submit-hook",
    "[Request interrupted", "This session is being continued", "<environment_context",
    "<user_instructions", "<turn_aborted",       "<image",       "</image",
};

// The objects of a line, each with the keys it lists (index = field number).
enum class Frame : std::uint8_t { CcLine, Origin, CcMsg, CcUsage, CxLine, CxPayload, CxUsage, Blocks, Block, Input };

// Field numbers are positions, so a key added or moved here needs the same change in the matching
// enum below. Level::seen has 16 bits, one per field, which limits a list to 16 keys.
constexpr std::string_view kCcLineKeys[] = {"type",   "timestamp",    "cwd",    "isMeta", "isSidechain",
                                            "isCompactSummary", "origin", "promptSource", "message"};
constexpr std::string_view kOriginKeys[] = {"kind"};
constexpr std::string_view kCcMsgKeys[] = {"id", "model", "usage", "content"};
// No enum names these positions: the slots array in scalar() repeats this order.
constexpr std::string_view kCcUsageKeys[] = {"input_tokens", "output_tokens", "cache_creation_input_tokens",
                                             "cache_read_input_tokens"};
constexpr std::string_view kCxLineKeys[] = {"type", "timestamp", "payload"};
constexpr std::string_view kCxPayloadKeys[] = {"type", "id", "role", "content", "model", "cwd",
                                               "thread_source", "parent_thread_id", "usage"};
// scalar() takes position 0 as the output count and the other as the total.
constexpr std::string_view kCxUsageKeys[] = {"output_tokens", "total_tokens"};
constexpr std::string_view kBlockKeys[] = {"type", "text", "name", "input"};

enum CcLineField { kLineType, kLineTimestamp, kLineCwd, kIsMeta, kIsSidechain, kIsCompactSummary, kOrigin,
                   kPromptSource, kMessage };
enum CcMsgField { kMsgId, kMsgModel, kMsgUsage, kMsgContent };
enum CxLineField { kCxType, kCxTimestamp, kCxPayload };
enum CxPayloadField { kPayType, kPayId, kPayRole, kPayContent, kPayModel, kPayCwd, kPayThreadSource,
                      kPayParent, kPayUsage };
enum BlockField { kBlockType, kBlockText, kBlockName, kBlockInput };

template <std::size_t N>
int find_key(const std::string_view (&keys)[N], std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// Gives -1 for a key the frame doesn't list. An array has no keys, so Blocks never matches.
int field_of(Frame frame, std::string_view key) {
  switch (frame) {
    case Frame::CcLine: return find_key(kCcLineKeys, key);
    case Frame::Origin: return find_key(kOriginKeys, key);
    case Frame::CcMsg: return find_key(kCcMsgKeys, key);
    case Frame::CcUsage: return find_key(kCcUsageKeys, key);
    case Frame::CxLine: return find_key(kCxLineKeys, key);
    case Frame::CxPayload: return find_key(kCxPayloadKeys, key);
    case Frame::CxUsage: return find_key(kCxUsageKeys, key);
    case Frame::Block: return find_key(kBlockKeys, key);
    // Both path keys share field 0, so whichever comes last in the input supplies the path.
    case Frame::Input: return key == "file_path" || key == "notebook_path" ? 0 : -1;
    case Frame::Blocks: break;
  }
  return -1;
}

// One scalar value as the reading events give it.
struct Scalar {
  // Negative and Fraction carry no value, because no field of a record accepts them; the kind
  // alone is enough to refuse them.
  enum Kind { Null, Bool, Unsigned, Negative, Fraction, Text } kind;
  bool flag = false;
  std::uint64_t number = 0;
  std::string_view text;
};

// Builds one line's record from the events of a JSON reader (nlohmann's or the SIMD walk
// below), checking every rule of the record as the values arrive.
class LineHandler {
 public:
  // The deepest recorded nesting is five frames (line, message or payload, content blocks, block,
  // input), so the stack never has to grow.
  explicit LineHandler(bool claude) : claude_(claude) { stack_.reserve(8); }

  bool null() { return scalar({Scalar::Null}); }
  bool boolean(bool v) { return scalar({Scalar::Bool, v}); }
  bool number_unsigned(std::uint64_t v) { return scalar({Scalar::Unsigned, false, v}); }
  bool number_integer(std::int64_t) { return scalar({Scalar::Negative}); }
  bool number_float(double) { return scalar({Scalar::Fraction}); }
  bool string(std::string_view v) { return scalar({Scalar::Text, false, 0, v}); }

  // Notes which field the next value belongs to. Returning false, here as in the other events,
  // ends the reading and the line gives no record.
  bool key(std::string_view k) {
    // Keys inside a skipped value must not touch the top level, which still belongs to the object
    // around that value.
    if (skip_ > 0) return true;
    Level& top = stack_.back();
    const int field = field_of(top.frame, k);
    if (field >= 0 && top.frame != Frame::Input) {
      const auto bit = static_cast<std::uint16_t>(1u << field);
      // A listed key may appear once per object. In a Claude Code line "cwd" is field 2, bit 4; a
      // second "cwd" finds that bit set and the line is refused. Repeated unlisted keys pass, and
      // Input is exempt because its two keys share a field.
      if (top.seen & bit) return false;
      top.seen |= bit;
    }
    top.field = field >= 0 ? field : kUnlisted;
    return true;
  }

  bool start_object() { return open(true); }
  bool start_array() { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  // True while the reader is inside a value that is skipped whole.
  bool skipping() const { return skip_ > 0; }

  bool done() const { return started_ && stack_.empty(); }
  CcLine& cc() { return cc_; }
  CxLine& cx() { return cx_; }

 private:
  static constexpr int kNone = -1;
  // Differs from kNone: a key was read but isn't listed, so its value is accepted whatever its
  // type.
  static constexpr int kUnlisted = -2;

  // One open container that is being recorded. Each starts with no keys seen, so two blocks of the
  // same content can both have a "type".
  struct Level {
    Frame frame;
    int field = kNone;       // the member whose value comes next
    std::uint16_t seen = 0;  // listed keys met so far
  };

  // The member the next value belongs to, consumed.
  int take_field() {
    Level& top = stack_.back();
    const int f = top.field;
    top.field = kNone;
    return f;
  }

  void push(Frame f) { stack_.push_back(Level{f}); }

  // Handles the start of an object or array: deeper inside a skipped value it only counts,
  // otherwise it pushes a frame, starts a skip or refuses the line.
  bool open(bool object) {
    if (skip_ > 0) {
      // Counts nesting so that the matching close ends the skip. For an unlisted "x":{"a":[1]} the
      // counter goes 1, 2, 1, 0.
      ++skip_;
      return true;
    }
    if (!started_) {
      started_ = true;
      if (!object) return false;
      push(claude_ ? Frame::CcLine : Frame::CxLine);
      return true;
    }
    const Frame frame = stack_.back().frame;
    if (frame == Frame::Blocks) {
      if (!object) return false;
      // Without this reset, a block lacking a name or path would inherit the one from the block
      // before it.
      block_ = BlockState{};
      push(Frame::Block);
      return true;
    }
    const int field = take_field();
    if (field == kUnlisted || frame == Frame::Input) return skip();
    switch (frame) {
      case Frame::CcLine:
        if (!object) return false;
        // The record is emplaced before its frame is pushed, because scalar() dereferences it
        // without a check whenever that frame is on top.
        if (field == kOrigin) return cc_.origin.emplace(), push(Frame::Origin), true;
        if (field == kMessage) return cc_.message.emplace(), push(Frame::CcMsg), true;
        return false;
      case Frame::CcMsg:
        if (field == kMsgContent) return start_content(cc_.message->content, object);
        if (!object || field != kMsgUsage) return false;
        return cc_.message->usage.emplace(), push(Frame::CcUsage), true;
      case Frame::CxLine:
        if (!object || field != kCxPayload) return false;
        return cx_.payload.emplace(), push(Frame::CxPayload), true;
      case Frame::CxPayload:
        if (field == kPayContent) return start_content(cx_.payload->content, object);
        if (!object || field != kPayUsage) return false;
        return cx_.payload->usage.emplace(), push(Frame::CxUsage), true;
      case Frame::Block:
        if (field == kBlockText) return skip();  // prose that isn't a string: not a person's
        if (field == kBlockInput) {
          if (!object) return skip();  // an input that isn't an object names no file
          push(Frame::Input);
          return true;
        }
        return false;
      default:
        return false;  // a count, flag or text given a container
    }
  }

  bool skip() {
    // Counts the container just opened. No frame is pushed for it, so its close must lower the
    // counter and not pop the stack.
    skip_ = 1;
    return true;
  }

  bool start_content(Content& target, bool object) {
    // Points into the message or payload record, which stays in place until take() moves the whole
    // line out. A line has at most one content, since repeated keys are refused.
    content_ = &target;
    if (object) return skip();  // an object as content: members skipped, not a person's
    seen_text_ = seen_image_ = seen_tool_result_ = false;
    push(Frame::Blocks);
    return true;
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    const Frame frame = stack_.back().frame;
    stack_.pop_back();
    if (frame == Frame::Blocks) {
      // Decided only when the array ends, since a tool result anywhere in it outweighs earlier
      // text: a typed text followed by a tool_result gives (true || false) && !true, which is
      // false. An empty array gives false too.
      content_->human = (seen_text_ || seen_image_) && !seen_tool_result_;
    } else if (frame == Frame::Block) {
      finish_block();
    }
    return true;
  }

  // Runs when the block closes, because its keys can come in any order and the text may precede
  // the type that gives it meaning. A block of another type, or of none, changes nothing.
  void finish_block() {
    const std::string& type = block_.type;
    if (type == "text" || type == "input_text") {
      seen_text_ = seen_text_ || block_.human;
    } else if (type == "image" || type == "input_image") {
      seen_image_ = true;
    } else if (type == "tool_result") {
      seen_tool_result_ = true;
    } else if (type == "tool_use" && block_.name && block_.path) {
      const std::string& name = *block_.name;
      if (name == "Edit" || name == "Write" || name == "MultiEdit" || name == "NotebookEdit") {
        content_->edited.push_back(std::move(*block_.path));
      }
    }
  }

  // Reads a text that may not be null.
  static bool text(const Scalar& v, std::string& out) {
    if (v.kind != Scalar::Text) return false;
    out.assign(v.text);
    return true;
  }
  // The type of the target picks the overload: an optional text takes null as absent, while a
  // plain string refuses it and with it the line.
  static bool text(const Scalar& v, std::optional<std::string>& out) {
    if (v.kind == Scalar::Null) return true;
    if (v.kind != Scalar::Text) return false;
    out.emplace(v.text);
    return true;
  }
  static bool flag(const Scalar& v, std::optional<bool>& out) {
    if (v.kind == Scalar::Null) return true;
    if (v.kind != Scalar::Bool) return false;
    out = v.flag;
    return true;
  }
  // Takes only integers that are not negative: 12 is stored, while 12.0 and -1 refuse the whole
  // line.
  static bool count(const Scalar& v, std::optional<std::uint64_t>& out) {
    if (v.kind == Scalar::Null) return true;
    if (v.kind != Scalar::Unsigned) return false;
    out = v.number;
    return true;
  }
  // A record field given a scalar: null reads as absent (the record was emplaced only on an
  // object), anything else is the wrong type.
  static bool record(const Scalar& v) { return v.kind == Scalar::Null; }
  // Content that is a scalar: a string is tested, anything else is nobody's.
  static bool content(const Scalar& v, Content& out) {
    if (v.kind == Scalar::Text) out.human = is_human_text(v.text);
    return true;
  }

  // Files a value that is not a container. The skip test comes before take_field(), since a value
  // inside a skipped container must not use up a field, and a line that is a bare scalar is
  // refused.
  bool scalar(const Scalar& v) {
    if (skip_ > 0) return true;
    if (!started_) return false;
    const Frame frame = stack_.back().frame;
    if (frame == Frame::Blocks) return false;  // a content element must be a block
    const int field = take_field();
    if (field == kUnlisted) return true;
    switch (frame) {
      case Frame::CcLine:
        switch (field) {
          case kLineType: return text(v, cc_.type);
          case kLineTimestamp: return text(v, cc_.timestamp);
          case kLineCwd: return text(v, cc_.cwd);
          case kIsMeta: return flag(v, cc_.is_meta);
          case kIsSidechain: return flag(v, cc_.is_sidechain);
          case kIsCompactSummary: return flag(v, cc_.is_compact_summary);
          case kPromptSource: return text(v, cc_.prompt_source);
          default: return record(v);
        }
      case Frame::Origin: return text(v, cc_.origin->kind);
      case Frame::CcMsg:
        switch (field) {
          case kMsgId: return text(v, cc_.message->id);
          case kMsgModel: return text(v, cc_.message->model);
          case kMsgContent: return content(v, cc_.message->content);
          default: return record(v);
        }
      case Frame::CcUsage: {
        CcUsage& u = *cc_.message->usage;
        // Indexed by field number: field 3 is "cache_read_input_tokens" and lands in the last
        // slot.
        std::optional<std::uint64_t>* slots[] = {&u.input_tokens, &u.output_tokens, &u.cache_creation_input_tokens,
                                                 &u.cache_read_input_tokens};
        return count(v, *slots[field]);
      }
      case Frame::CxLine:
        switch (field) {
          case kCxType: return text(v, cx_.type);
          case kCxTimestamp: return text(v, cx_.timestamp);
          default: return record(v);
        }
      case Frame::CxPayload: {
        CxPayload& p = *cx_.payload;
        switch (field) {
          case kPayType: return text(v, p.type);
          case kPayId: return text(v, p.id);
          case kPayRole: return text(v, p.role);
          case kPayContent: return content(v, p.content);
          case kPayModel: return text(v, p.model);
          case kPayCwd: return text(v, p.cwd);
          case kPayThreadSource: return text(v, p.thread_source);
          case kPayParent: return text(v, p.parent_thread_id);
          default: return record(v);
        }
      }
      case Frame::CxUsage: {
        CxUsage& u = *cx_.payload->usage;
        return count(v, field == 0 ? u.output_tokens : u.total_tokens);
      }
      case Frame::Block:
        switch (field) {
          case kBlockType: return text(v, block_.type);
          // The comma makes this return true in every case: a text that is null or a number counts
          // as not human but doesn't refuse the line.
          case kBlockText: return block_.human = v.kind == Scalar::Text && is_human_text(v.text), true;
          case kBlockName: return text(v, block_.name);
          default: return true;  // an input that isn't an object names no file
        }
      case Frame::Input:
        // A path that isn't a string is ignored, so "file_path":"a" followed by
        // "notebook_path":null still gives "a".
        if (v.kind == Scalar::Text) block_.path.emplace(v.text);  // a later path replaces an earlier one
        return true;
      case Frame::Blocks: break;
    }
    return false;
  }

  struct BlockState {
    std::string type;
    bool human = false;
    std::optional<std::string> name;
    std::optional<std::string> path;
  };

  bool claude_;
  bool started_ = false;
  // Open containers within the value being skipped; 0 while values are recorded.
  int skip_ = 0;
  std::vector<Level> stack_;
  CcLine cc_;
  CxLine cx_;
  Content* content_ = nullptr;
  bool seen_text_ = false, seen_image_ = false, seen_tool_result_ = false;
  BlockState block_;
};

template <class Line>
std::optional<Line> take(LineHandler& h) {
  // Moves the record out, so the handler is of no further use afterwards.
  if constexpr (std::is_same_v<Line, CcLine>) return std::move(h.cc());
  else return std::move(h.cx());
}

template <class Line>
std::optional<Line> read_strict(std::string_view line) {
  LineHandler handler(std::is_same_v<Line, CcLine>);
  if (!json::sax(line, handler)) return std::nullopt;
  return take<Line>(handler);
}

// Replays a parsed document as reading events. Values the handler skips are not visited:
// the parser has already checked them (its depth limit included).
bool walk(simdjson::dom::element e, LineHandler& h, std::size_t depth) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::OBJECT: {
      // start_object() may put the handler into skipping. The members are then passed over, but
      // end_object() must still follow to bring the counter from 1 back to 0.
      if (depth >= json::kMaxDepth || !h.start_object()) return false;
      if (!h.skipping()) {
        // The switch has already established the type, so the unchecked getters here and below
        // can't meet a mismatch.
        const simdjson::dom::object object = e.get_object().value_unsafe();
        for (auto member : object) {
          if (!h.key(member.key) || !walk(member.value, h, depth + 1)) return false;
        }
      }
      return h.end_object();
    }
    case element_type::ARRAY: {
      if (depth >= json::kMaxDepth || !h.start_array()) return false;
      if (!h.skipping()) {
        const simdjson::dom::array array = e.get_array().value_unsafe();
        for (auto item : array) {
          if (!walk(item, h, depth + 1)) return false;
        }
      }
      return h.end_array();
    }
    case element_type::INT64: {
      const std::int64_t v = e.get_int64().value_unsafe();
      // simdjson reports ordinary positive integers as signed. They are passed on as unsigned,
      // because count() would otherwise refuse a token count such as 120.
      return v < 0 ? h.number_integer(v) : h.number_unsigned(static_cast<std::uint64_t>(v));
    }
    case element_type::UINT64: return h.number_unsigned(e.get_uint64().value_unsafe());
    case element_type::DOUBLE: return h.number_float(e.get_double().value_unsafe());
    case element_type::STRING: return h.string(e.get_string().value_unsafe());
    case element_type::BOOL: return h.boolean(e.get_bool().value_unsafe());
    case element_type::NULL_VALUE: return h.null();
  }
  return false;
}

}  // namespace

// Only the beginning of the text decides, and case matters: "<image" is refused, "see <image" is
// accepted. Blank text is nobody's.
bool is_human_text(std::string_view text) {
  const std::string_view rest = text::trim_start(text);
  if (rest.empty()) return false;
  for (const auto prefix : kMachinePrefixes) {
    if (rest.starts_with(prefix)) return false;
  }
  return true;
}

std::optional<CcLine> read_cc_line(std::string_view line) { return read_strict<CcLine>(line); }
std::optional<CxLine> read_cx_line(std::string_view line) { return read_strict<CxLine>(line); }

// The buffers are reused and each parse overwrites the document, so an Impl handles one line at a
// time. The records copy their strings and don't depend on the document afterwards.
struct LineReader::Impl {
  simdjson::dom::parser parser;
  simdjson::dom::document doc;
  std::size_t capacity = 0;

  // Room for lines up to `size` bytes, grown by doubling so a file of ever longer lines
  // allocates only a few times.
  bool reserve(std::size_t size) {
    if (size <= capacity) return true;
    // A line of 100 bytes gets 65,536 bytes and one of 70,000 gets 131,072.
    const std::size_t want = std::bit_ceil(std::max(size, kFirstCapacity));
    // The same nesting limit as the strict reader, so the parts the walk skips are held to it.
    if (parser.allocate(want, json::kMaxDepth) != simdjson::SUCCESS || doc.allocate(want) != simdjson::SUCCESS) {
      // If either allocation fails, both are dropped, so parser and document never differ in size
      // and a later line starts again from nothing.
      release();
      return false;
    }
    capacity = want;
    return true;
  }

  // Capacity has to go back to 0 together with the buffers, or reserve() would take the empty
  // parser as large enough.
  void release() {
    parser = simdjson::dom::parser{};
    doc = simdjson::dom::document{};
    capacity = 0;
  }

  template <class Line>
  std::optional<Line> read(std::string_view line, std::size_t readable) {
    // Running out of room costs speed, not the line: the strict reader needs none of these
    // buffers.
    if (!reserve(line.size())) return read_strict<Line>(line);
    // simdjson may load bytes past the end of its input. With a padding of 64, a 1,000-byte line
    // is parsed in place when 1,064 bytes are readable from its start; with 1,063 it is copied
    // first.
    const bool copy = readable < line.size() + simdjson::SIMDJSON_PADDING;
    auto root = parser.parse_into_document(doc, line.data(), line.size(), copy);
    if (root.error()) return read_strict<Line>(line);  // the strict reader has the last word
    LineHandler handler(std::is_same_v<Line, CcLine>);
    // A refusal by the handler is final and isn't retried, since the strict reader would apply the
    // same rules to the same values.
    if (!walk(root.value_unsafe(), handler, 0) || !handler.done()) return std::nullopt;
    return take<Line>(handler);
  }

  static constexpr std::size_t kFirstCapacity = 64 * 1024;
};

// A caller that keeps kPadding readable bytes after a line is thereby sure to avoid the copy in
// read().
static_assert(LineReader::kPadding >= simdjson::SIMDJSON_PADDING);

LineReader::LineReader() : impl_(std::make_unique<Impl>()) {}
// Defined here because destroying the pointer needs the complete Impl.
LineReader::~LineReader() = default;

std::optional<CcLine> LineReader::claude(std::string_view line, std::size_t readable) {
  return impl_->read<CcLine>(line, readable);
}

std::optional<CxLine> LineReader::codex(std::string_view line, std::size_t readable) {
  return impl_->read<CxLine>(line, readable);
}

// Frees everything instead of shrinking: after a 5 MiB line the capacity is 8 MiB, so keeping 1
// MiB drops it all and the next line allocates anew. A limit below 64 KiB frees the buffers
// whenever there are some.
void LineReader::trim(std::size_t keep) {
  if (impl_->capacity > keep) impl_->release();
}

}  // namespace dustpail::aiweek
