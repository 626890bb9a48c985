// A running SHA-256 whose digest is written as 64 lowercase hexadecimal characters, the
// form the signed manifest lists.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tw::models {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far; the state stays usable.
  std::string hex_digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tw::models
