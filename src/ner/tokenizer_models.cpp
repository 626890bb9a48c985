// The sub-word models of the tokenizer files: Unigram (the most probable cut of a word
// into vocabulary pieces) and WordPiece (greedy longest match with a continuation
// prefix).
#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/format.hpp"
#include "base/text.hpp"
#include "ner/tokenizer_parts.hpp"

namespace tw::ner::detail {

using Json = nlohmann::json;

namespace {

// A byte trie over the vocabulary, flattened: each node's children are a sorted run of
// edges, found by binary search.
class PieceTrie {
 public:
  // Sorting places pieces with a common prefix next to each other, so build can describe each
  // subtree as one range of `order`. The trie copies the bytes it needs and keeps no reference to
  // `pieces`.
  explicit PieceTrie(const std::vector<std::string>& pieces) {
    std::vector<uint32_t> order(pieces.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort must be stable: equal pieces stay in index order, and build takes the first of
    // them. std::string compares chars as unsigned, which is also the order the binary search in
    // prefixes relies on.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return pieces[a] < pieces[b]; });
    nodes_.push_back(Node{});
    build(pieces, order);
  }

  // Every piece that is a prefix of `key`: (length in bytes, piece index), shortest first.
  template <class F>
  void prefixes(std::string_view key, F&& f) const {
    // The walk starts at the root, node 0, and ends at the first byte without an edge. A piece is
    // looked for only after a step, so an empty piece in the vocabulary is never reported and `f`
    // always gets a length of at least 1.
    uint32_t node = 0;
    for (size_t i = 0; i < key.size(); ++i) {
      const Node& n = nodes_[node];
      const auto byte = static_cast<unsigned char>(key[i]);
      auto first = labels_.begin() + n.first_edge;
      auto last = first + n.edge_count;
      auto it = std::lower_bound(first, last, byte);
      if (it == last || *it != byte) return;
      // labels_ and children_ run in parallel, so the position of the label found is also the
      // position of its child.
      node = children_[static_cast<size_t>(it - labels_.begin())];
      if (nodes_[node].piece >= 0) f(i + 1, static_cast<uint32_t>(nodes_[node].piece));
    }
  }

 private:
  // The edges are the entries [first_edge, first_edge + edge_count) of labels_ and children_.
  // `piece` is -1 while no piece ends at the node; 64 bits leave room for that beside every
  // uint32_t index.
  struct Node {
    uint32_t first_edge = 0;
    uint32_t edge_count = 0;
    int64_t piece = -1;
  };

  // Depth-first over an explicit stack: a piece may be as long as the file is, and one
  // call per byte of it would run the thread out of stack.
  void build(const std::vector<std::string>& pieces, const std::vector<uint32_t>& order) {
    // The pieces order[lo, hi) all start with the same `depth` bytes, the path from the root to
    // `node`.
    struct Span {
      uint32_t node;
      size_t lo, hi, depth;
    };
    std::vector<Span> todo{{0, 0, order.size(), 0}};
    std::vector<std::pair<size_t, size_t>> groups;
    while (!todo.empty()) {
      // The bindings are copies of the entry, so they stay valid after pop_back and `lo` can be
      // advanced freely.
      auto [node, lo, hi, depth] = todo.back();
      todo.pop_back();
      // Pieces equal to this node's prefix: a repeated piece keeps its first id.
      while (lo < hi && pieces[order[lo]].size() == depth) {
        if (nodes_[node].piece < 0) nodes_[node].piece = order[lo];
        ++lo;
      }
      groups.clear();
      for (size_t i = lo; i < hi;) {
        // Reading at `depth` is in range: a shorter string sorts before its extensions, so the
        // loop above has already skipped every piece that ends here.
        const char b = pieces[order[i]][depth];
        size_t j = i;
        while (j < hi && pieces[order[j]][depth] == b) ++j;
        groups.emplace_back(i, j);
        i = j;
      }
      // All edges of a node are appended before the next node is taken up, which keeps its run
      // contiguous. For "a", "ab", "b" the root gets edges 0 and 1 (a, b); "b" is popped first and
      // has none, then "a" gets edge 2.
      nodes_[node].first_edge = static_cast<uint32_t>(labels_.size());
      nodes_[node].edge_count = static_cast<uint32_t>(groups.size());
      for (auto [i, j] : groups) {
        const auto child = static_cast<uint32_t>(nodes_.size());
        nodes_.push_back(Node{});
        labels_.push_back(static_cast<unsigned char>(pieces[order[i]][depth]));
        children_.push_back(child);
        todo.push_back({child, i, j, depth + 1});
      }
    }
  }

  std::vector<Node> nodes_;
  std::vector<unsigned char> labels_;
  std::vector<uint32_t> children_;
};

// Bytes of a word and, for each byte, the index of its character.
struct WordBytes {
  std::string bytes;
  // For "aä" the bytes are 61 C3 A4 and char_at is {0, 1, 1, 2}.
  std::vector<size_t> char_at;  // one entry per byte, plus the character count at the end
};

WordBytes word_bytes(const NText& word) {
  WordBytes w;
  for (size_t k = 0; k < word.size(); ++k) {
    size_t before = w.bytes.size();
    text::append_utf8(w.bytes, word[k].c);
    w.char_at.insert(w.char_at.end(), w.bytes.size() - before, k);
  }
  // The extra entry lets an exclusive end equal to the byte count be looked up like any other
  // position.
  w.char_at.push_back(word.size());
  return w;
}

class Unigram final : public SubwordModel {
 public:
  static constexpr double kUnknownPenalty = 10.0;

  Unigram(std::vector<std::string> pieces, std::vector<double> scores, std::optional<uint32_t> unk, bool byte_fallback)
      : pieces_(std::move(pieces)), scores_(std::move(scores)), unk_(unk), byte_fallback_(byte_fallback), trie_(pieces_) {
    // emplace leaves an existing entry alone, so a repeated piece maps to its first index, the
    // same one the trie reports.
    for (uint32_t i = 0; i < pieces_.size(); ++i) ids_.emplace(pieces_[i], i);
    double min_score = std::numeric_limits<double>::infinity();
    for (double s : scores_) min_score = std::min(min_score, s);
    // An unknown character costs more than the worst piece: with a lowest score of -12.5 it gets
    // -22.5.
    unk_score_ = (scores_.empty() ? 0.0 : min_score) - kUnknownPenalty;
  }

  // best[k] holds the best-scoring path that ends at byte k, with `from` pointing back to where
  // its last piece starts. The forward pass fills the table and the backward pass reads the path
  // off it. Errors return before anything is appended to `out`; an empty word succeeds and appends
  // nothing.
  std::expected<void, std::string> tokenize(const NText& word, std::vector<Piece>& out) const override {
    const WordBytes w = word_bytes(word);
    const size_t n = w.bytes.size();
    struct Best {
      double score = 0;
      size_t from = 0;
      uint32_t id = 0;
      bool reached = false;
    };
    std::vector<Best> best(n + 1);
    best[0].reached = true;
    // Viterbi over byte positions; of equal scores the path found first stays.
    for (size_t at = 0; at < n;) {
      // The lower bound of 1 makes the loop advance even if the length came back as 0.
      const size_t char_len = std::max<size_t>(1, text::utf8_sequence_length(w.bytes, at));
      // This score is always a real one: from each character either a one-character piece or the
      // unknown token reaches the next boundary, or the method has returned an error.
      const double here = best[at].score;
      bool single_char_piece = false;
      trie_.prefixes(std::string_view(w.bytes).substr(at), [&](size_t len, uint32_t id) {
        Best& to = best[at + len];
        const double s = here + scores_[id];
        // With scores "a" -1, "b" -2 and "ab" -2.5, position 2 is first reached by "ab" at -2.5;
        // "a" + "b" comes later with -3 and does not replace it.
        if (!to.reached || s > to.score) to = Best{s, at, id, true};
        if (len == char_len) single_char_piece = true;
      });
      // Longer pieces starting here do not count, because they skip the next character boundary
      // and could leave it unreached. The unknown token fills that gap and competes by score like
      // any piece.
      if (!single_char_piece) {
        if (!unk_) return std::unexpected("the Unigram vocabulary has no unknown token");
        Best& to = best[at + char_len];
        const double s = here + unk_score_;
        if (!to.reached || s > to.score) to = Best{s, at, *unk_, true};
      }
      at += char_len;
    }
    // Walk back; runs of unknown characters become one unknown token.
    std::vector<std::pair<size_t, size_t>> spans;  // byte ranges, last first
    std::vector<uint32_t> ids;
    for (size_t end = n; end > 0;) {
      const Best& b = best[end];
      if (!b.reached) return std::unexpected("no segmentation of a word");
      if (unk_ && b.id == *unk_ && !ids.empty() && ids.back() == *unk_) {
        // The walk runs from the end, so a run grows to the left: two unknown three-byte
        // characters first give (3, 6), then (0, 6).
        spans.back().first = b.from;
      } else {
        spans.emplace_back(b.from, end);
        ids.push_back(b.id);
      }
      end = b.from;
    }
    // The spans were collected last first; counting down puts the pieces into text order.
    for (size_t i = ids.size(); i-- > 0;) {
      auto [s, e] = spans[i];
      const size_t cb = w.char_at[s], ce = w.char_at[e];
      // If even one byte has no piece, emit_bytes adds nothing and the run falls through to a
      // single unknown token.
      if (unk_ && ids[i] == *unk_ && byte_fallback_ && emit_bytes(w.bytes.substr(s, e - s), cb, ce, out)) continue;
      // An unknown token carries the text it stands for, not the unknown token's own spelling;
      // WordPiece does the opposite.
      out.push_back(Piece{ids[i], ids[i] == unk_.value_or(UINT32_MAX) ? w.bytes.substr(s, e - s) : pieces_[ids[i]], cb, ce});
    }
    return {};
  }

  std::optional<uint32_t> token_to_id(std::string_view token) const override {
    auto it = ids_.find(std::string(token));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> id_to_token(uint32_t id) const override {
    if (id >= pieces_.size()) return std::nullopt;
    return pieces_[id];
  }
  size_t vocab_size() const override { return pieces_.size(); }
  std::optional<uint32_t> unk_id() const override { return unk_; }

 private:
  // "<0xC3>" "<0xA4>" for the bytes of an unknown "ä", when the vocabulary has them all.
  bool emit_bytes(std::string_view bytes, size_t cb, size_t ce, std::vector<Piece>& out) const {
    // Collected aside so that a missing byte leaves `out` untouched.
    std::vector<Piece> pieces;
    for (unsigned char b : bytes) {
      std::string name = format("<0x{:02X}>", static_cast<unsigned>(b));
      auto id = token_to_id(name);
      if (!id) return false;
      // A single byte has no character range of its own, so each byte piece covers the whole
      // unknown run.
      pieces.push_back(Piece{*id, std::move(name), cb, ce});
    }
    out.insert(out.end(), pieces.begin(), pieces.end());
    return true;
  }

  // Must stay declared before trie_: members are initialised in declaration order, and the trie is
  // built from this vector rather than from the moved-from parameter.
  std::vector<std::string> pieces_;
  std::vector<double> scores_;
  std::optional<uint32_t> unk_;
  bool byte_fallback_;
  PieceTrie trie_;
  std::unordered_map<std::string, uint32_t> ids_;
  double unk_score_ = 0;
};

// With "play" and "##ing" in the vocabulary, "playing" becomes those two pieces. A word is either
// cut completely or replaced as a whole by the unknown token.
class WordPiece final : public SubwordModel {
 public:
  WordPiece(std::unordered_map<std::string, uint32_t> vocab, std::string unk, std::string prefix, size_t max_chars)
      : vocab_(std::move(vocab)), unk_token_(std::move(unk)), prefix_(std::move(prefix)), max_chars_(max_chars) {
    for (const auto& [tok, id] : vocab_) {
      // The table reaches up to the highest id, and ids without a token hold an empty string.
      // Widening before the addition keeps the largest uint32_t from wrapping to 0.
      if (id >= by_id_.size()) by_id_.resize(size_t(id) + 1);
      by_id_[id] = tok;
    }
  }

  std::expected<void, std::string> tokenize(const NText& word, std::vector<Piece>& out) const override {
    auto unk = token_to_id(unk_token_);
    if (!unk) return std::unexpected(format("the unknown token {} is not in the vocabulary", unk_token_));
    const WordBytes w = word_bytes(word);
    // The limit counts characters, not bytes, and a word of exactly max_chars_ is still cut.
    if (word.size() > max_chars_) {
      out.push_back(Piece{*unk, unk_token_, 0, word.size()});
      return {};
    }
    // Held back until the whole word is matched, since a later failure discards the pieces already
    // found.
    std::vector<Piece> pieces;
    size_t start = 0;
    const size_t n = w.bytes.size();
    while (start < n) {
      size_t end = n;
      std::optional<uint32_t> found;
      std::string candidate;
      while (end > start) {
        // The prefix belongs only to the lookup key: at start 4 of "playing" the key is "##ing",
        // while the range still covers just "ing".
        candidate = (start > 0 ? prefix_ : std::string()) + w.bytes.substr(start, end - start);
        if (auto it = vocab_.find(candidate); it != vocab_.end()) {
          found = it->second;
          break;
        }
        // Back to the previous character boundary.
        do --end;
        while (end > start && (static_cast<unsigned char>(w.bytes[end]) & 0xC0) == 0x80);
      }
      // Not even a single character matched at `start`, so the earlier matches are dropped and one
      // unknown token covers the word.
      if (!found) {
        out.push_back(Piece{*unk, unk_token_, 0, word.size()});
        return {};
      }
      pieces.push_back(Piece{*found, std::move(candidate), w.char_at[start], w.char_at[end]});
      start = end;
    }
    out.insert(out.end(), pieces.begin(), pieces.end());
    return {};
  }

  std::optional<uint32_t> token_to_id(std::string_view token) const override {
    auto it = vocab_.find(std::string(token));
    if (it == vocab_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> id_to_token(uint32_t id) const override {
    if (id >= by_id_.size()) return std::nullopt;
    return by_id_[id];
  }
  // The highest id plus one, which differs from the number of tokens when ids are shared or left
  // out.
  size_t vocab_size() const override { return by_id_.size(); }
  std::optional<uint32_t> unk_id() const override { return token_to_id(unk_token_); }

 private:
  std::unordered_map<std::string, uint32_t> vocab_;
  std::vector<std::string> by_id_;
  std::string unk_token_;
  std::string prefix_;
  size_t max_chars_;
};

// A member of another type, null included, gives the fallback just like a missing one.
std::string string_member(const Json& spec, const char* key, std::string fallback) {
  auto it = spec.find(key);
  return it != spec.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

// Does not check the ids. The table inside grows to the highest one, so callers should pass ids
// that are dense from 0, as make_model ensures with its own check.
std::unique_ptr<SubwordModel> make_wordpiece(std::unordered_map<std::string, uint32_t> vocab, std::string unk_token,
                                             std::string prefix, size_t max_chars_per_word) {
  return std::make_unique<WordPiece>(std::move(vocab), std::move(unk_token), std::move(prefix), max_chars_per_word);
}

// Unlike an optional stage, the model is required: a null spec is an error here, not a nullptr.
std::expected<std::unique_ptr<SubwordModel>, std::string> make_model(const Json& spec) {
  if (!spec.is_object()) return std::unexpected("model is missing");
  auto type_it = spec.find("type");
  // A type that is not a string counts as left out and is worked out from the members below.
  std::string type = type_it != spec.end() && type_it->is_string() ? type_it->get<std::string>() : std::string();
  // Files of older versions leave out the type; the members tell the model.
  if (type.empty()) {
    if (spec.contains("continuing_subword_prefix")) type = "WordPiece";
    else if (spec.contains("vocab") && spec["vocab"].is_array()) type = "Unigram";
  }
  if (type == "Unigram") {
    auto vocab = spec.find("vocab");
    if (vocab == spec.end() || !vocab->is_array()) return std::unexpected("Unigram model without a vocab list");
    std::vector<std::string> pieces;
    std::vector<double> scores;
    pieces.reserve(vocab->size());
    scores.reserve(vocab->size());
    for (const auto& entry : *vocab) {
      if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number())
        return std::unexpected("Unigram vocab entry is not [piece, score]");
      // The position in the list becomes the piece's id, so entries must be neither skipped nor
      // reordered.
      pieces.push_back(entry[0].get<std::string>());
      scores.push_back(entry[1].get<double>());
    }
    std::optional<uint32_t> unk;
    // Without a usable unk_id the model is still built; tokenize then fails on the first character
    // that has no piece of its own.
    if (auto u = spec.find("unk_id"); u != spec.end() && u->is_number_unsigned()) {
      // Compared in 64 bits before narrowing, because tokenize and id_to_token use ids as indices.
      // With 3 pieces, 2 is accepted and 3 refused.
      if (u->get<uint64_t>() >= pieces.size()) return std::unexpected("Unigram unk_id is outside the vocabulary");
      unk = static_cast<uint32_t>(u->get<uint64_t>());
    }
    auto fb = spec.find("byte_fallback");
    return std::make_unique<Unigram>(std::move(pieces), std::move(scores), unk,
                                     fb != spec.end() && fb->is_boolean() && fb->get<bool>());
  }
  if (type == "WordPiece") {
    auto vocab = spec.find("vocab");
    if (vocab == spec.end() || !vocab->is_object()) return std::unexpected("WordPiece model without a vocab map");
    std::unordered_map<std::string, uint32_t> map;
    for (auto it = vocab->begin(); it != vocab->end(); ++it) {
      // The range check has to come before the cast, which would turn 4294967296 into id 0.
      if (!it.value().is_number_unsigned() || it.value().get<uint64_t>() > UINT32_MAX)
        return std::unexpected("WordPiece vocab id is not a count");
      map[it.key()] = static_cast<uint32_t>(it.value().get<uint64_t>());
    }
    // The ids index a table of the vocabulary's size: an id far beyond it would ask for
    // gigabytes before a single word is read.
    for (const auto& [token, id] : map)
      if (id >= map.size()) return std::unexpected("WordPiece vocab id is outside the vocabulary");
    size_t max_chars = 100;
    if (auto m = spec.find("max_input_chars_per_word"); m != spec.end() && m->is_number_unsigned())
      max_chars = m->get<size_t>();
    return make_wordpiece(std::move(map), string_member(spec, "unk_token", "[UNK]"),
                          string_member(spec, "continuing_subword_prefix", "##"), max_chars);
  }
  // Also reached when the type was left out and the members did not settle it; the name in the
  // message is then empty.
  return std::unexpected(format("unsupported model `{}`", type));
}

}  // namespace tw::ner::detail
