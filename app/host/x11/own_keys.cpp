// The keys this program posts through XTest and the person's keys it holds back, as the hook
// and the keyboard tell each other of them (see OwnKeys in x11.h).
#include "app/host/x11/x11.h"

#include <mutex>
#include <utility>

namespace dustpail::x11 {

void OwnKeys::posted(expand::Source kind) {
  std::lock_guard lock(mu_);
  posted_.push_back(kind);
}

expand::Source OwnKeys::next_posted() {
  std::lock_guard lock(mu_);
  if (posted_.empty()) return expand::Source::other;
  const expand::Source kind = posted_.front();
  posted_.pop_front();
  return kind;
}

void OwnKeys::held(const KeyStamp& key) {
  std::lock_guard lock(mu_);
  held_.insert(key);
}

bool OwnKeys::was_held(const KeyStamp& key) {
  std::lock_guard lock(mu_);
  auto it = held_.find(key);
  if (it == held_.end()) return false;
  held_.erase(it);
  return true;
}

void OwnKeys::clear() {
  std::lock_guard lock(mu_);
  posted_.clear();
  held_.clear();
  slipped_.clear();
}

void OwnKeys::read_held_with(std::function<std::optional<std::vector<KeyStamp>>()> read) {
  std::lock_guard lock(mu_);
  read_held_ = std::move(read);
}

std::optional<std::vector<KeyStamp>> OwnKeys::held_so_far() {
  std::function<std::optional<std::vector<KeyStamp>>()> read;
  {
    std::lock_guard lock(mu_);
    read = read_held_;
  }
  // Outside the lock: the keyboard tells us of its keys under its own.
  return read ? read() : std::nullopt;
}

void OwnKeys::slipped(const KeyStamp& key) {
  std::lock_guard lock(mu_);
  slipped_.push_back(key);
}

std::vector<KeyStamp> OwnKeys::take_slipped() {
  std::lock_guard lock(mu_);
  return std::exchange(slipped_, {});
}

}  // namespace dustpail::x11
