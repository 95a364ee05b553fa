#include "platform/dokan/inode_numbers.h"

#include <utility>
#include <vector>

namespace tessory::drive_host {

namespace {

using Numbers = std::map<std::u16string, uint64_t>;

bool IsRoot(const std::u16string& name) { return name == u"\\"; }

// Takes `name` and the names under it out of `numbers`; returns them with
// the part after `name` ("" for the name itself, "\b" for "\a\b").
std::vector<std::pair<std::u16string, uint64_t>> TakeTree(
    Numbers& numbers, const std::u16string& name) {
  std::vector<std::pair<std::u16string, uint64_t>> taken;
  if (const auto own = numbers.find(name); own != numbers.end()) {
    taken.emplace_back(u"", own->second);
    numbers.erase(own);
  }
  // Names under it sort together from its name and a separator on ("\a!"
  // sorts between "\a" and "\a\b", hence the separate look-up).
  const std::u16string folder = name + u'\\';
  for (auto entry = numbers.lower_bound(folder);
       entry != numbers.end() && entry->first.starts_with(folder);) {
    taken.emplace_back(entry->first.substr(name.size()), entry->second);
    entry = numbers.erase(entry);
  }
  return taken;
}

}  // namespace

uint64_t InodeNumbers::NumberOf(const std::u16string& name) {
  if (IsRoot(name)) return kRoot;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto [entry, added] = numbers_.try_emplace(name, next_);
  if (added) ++next_;
  return entry->second;
}

void InodeNumbers::Move(const std::u16string& from, const std::u16string& to) {
  if (IsRoot(from) || IsRoot(to) || from == to) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Both taken out before any is put back: one name may lie under the
  // other.
  auto moved = TakeTree(numbers_, from);
  TakeTree(numbers_, to);
  for (auto& [rest, number] : moved) numbers_.emplace(to + rest, number);
}

void InodeNumbers::Remove(const std::u16string& name) {
  if (IsRoot(name)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  TakeTree(numbers_, name);
}

}  // namespace tessory::drive_host
