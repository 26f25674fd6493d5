/*
 * Turns a selector text into a tree of nodes and decides whether a message satisfies it.
 * Selector::compile runs Parser, which reads one token ahead and builds the tree by recursive
 * descent, from OR at the top down to literals and identifiers. Matching evaluates that tree
 * recursively against the message, each node combining the Values of its operands. Logic has three
 * outcomes, with a Null Value standing for unknown, and only a true result at the root is a match.
 * Syntax errors travel as a SyntaxError exception from the parser to compile, which turns them
 * into a status and a message.
 */
#include "kovdlxSelector.h"

#include "kovdlxMessage.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kovdlx {

namespace {

// The result of evaluating a node; kind says which of the other fields counts. Null serves both as
// a missing value and as an unknown truth. text is a view, into a message or a literal's storage,
// so a Value must not outlive either.
struct Value {
  enum class Kind { Null, Bool, Int, Real, Text };
  Kind kind = Kind::Null;
  bool boolean = false;
  long long integer = 0;
  double real = 0;
  std::string_view text;

  static Value ofBool(bool b) {
    Value v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
  }
  static Value ofInt(long long i) {
    Value v;
    v.kind = Kind::Int;
    v.integer = i;
    return v;
  }
  static Value ofReal(double d) {
    Value v;
    v.kind = Kind::Real;
    v.real = d;
    return v;
  }
  static Value ofText(std::string_view t) {
    Value v;
    v.kind = Kind::Text;
    v.text = t;
    return v;
  }

  bool isNumber() const { return kind == Kind::Int || kind == Kind::Real; }
  bool isTrue() const { return kind == Kind::Bool && boolean; }
  bool isFalse() const { return kind == Kind::Bool && !boolean; }
  double asReal() const { return kind == Kind::Int ? static_cast<double>(integer) : real; }
};

// A whole text read as a number: an integer when it is one, otherwise a finite real.
bool numberFromText(std::string_view text, Value& out) {
  long long integer = 0;
  if (parseInteger(text, integer)) {
    out = Value::ofInt(integer);
    return true;
  }
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars accepts a leading minus but no leading plus, so the plus is dealt with before
  // the call.
  if (!skipPlus(first, last)) return false;
  double real = 0;
  const std::from_chars_result r = std::from_chars(first, last, real, std::chars_format::general);
  // The end check refuses trailing characters, as in '12abc'; the finite check refuses 'inf' and
  // 'nan', which from_chars would read.
  if (r.ec == std::errc() && r.ptr == last && std::isfinite(real)) {
    out = Value::ofReal(real);
    return true;
  }
  return false;
}

// Texts that read as numbers take part in arithmetic and in comparisons with numbers.
bool asNumber(Value& v) {
  if (v.isNumber()) return true;
  // Converts v in place. A text that is no number leaves v as it was, because numberFromText
  // writes its result only on success.
  return v.kind == Value::Kind::Text && numberFromText(v.text, v);
}

enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge };

// Gives true, false or Null for unknown. Two texts under = or <> are compared byte by byte before
// any conversion, so '1' = '1.0' is false while '1' = 1 is true. Under an ordering operator both
// must read as numbers: '9' < '10' is true and 'a' < 'b' is unknown.
Value compare(Value a, Value b, CompareOp op) {
  using K = Value::Kind;
  if (a.kind == K::Null || b.kind == K::Null) return Value();
  const bool equality = op == CompareOp::Eq || op == CompareOp::Ne;
  if (a.kind == K::Text && b.kind == K::Text && equality) {
    // The equality result is matched against the wanted one: for 'a' <> 'b' both sides are false,
    // which gives true.
    return Value::ofBool((a.text == b.text) == (op == CompareOp::Eq));
  }
  if (a.kind == K::Bool || b.kind == K::Bool) {
    // Booleans can only be tested for equality with booleans; TRUE = 1 and TRUE < FALSE are
    // unknown.
    if (a.kind != b.kind || !equality) return Value();
    return Value::ofBool((a.boolean == b.boolean) == (op == CompareOp::Eq));
  }
  if (!asNumber(a) || !asNumber(b)) return Value();
  int order;
  // Two integers are compared as integers because a double cannot tell apart neighbours such as
  // 9007199254740992 and 9007199254740993.
  if (a.kind == K::Int && b.kind == K::Int) {
    order = a.integer < b.integer ? -1 : (a.integer > b.integer ? 1 : 0);
  } else {
    const double x = a.asReal(), y = b.asReal();
    // Neither x < y nor x > y holds for a NaN, so without this test it would come out as equal to
    // everything.
    if (std::isnan(x) || std::isnan(y)) return Value();
    order = x < y ? -1 : (x > y ? 1 : 0);
  }
  switch (op) {
    case CompareOp::Eq: return Value::ofBool(order == 0);
    case CompareOp::Ne: return Value::ofBool(order != 0);
    case CompareOp::Lt: return Value::ofBool(order < 0);
    case CompareOp::Le: return Value::ofBool(order <= 0);
    case CompareOp::Gt: return Value::ofBool(order > 0);
    case CompareOp::Ge: return Value::ofBool(order >= 0);
  }
  return Value();
}

// Integer operands give an integer result, so 7 / 2 is 3. If that result does not fit, the same
// operation is repeated in doubles: 9223372036854775807 + 1 becomes a real of about 9.22e18. An
// operand that is not a number makes the result Null.
Value arithmetic(Value a, Value b, char op) {
  if (!asNumber(a) || !asNumber(b)) return Value();
  if (a.kind == Value::Kind::Int && b.kind == Value::Kind::Int) {
    long long r = 0;
    bool overflow = false;
    switch (op) {
      case '+': overflow = __builtin_add_overflow(a.integer, b.integer, &r); break;
      case '-': overflow = __builtin_sub_overflow(a.integer, b.integer, &r); break;
      case '*': overflow = __builtin_mul_overflow(a.integer, b.integer, &r); break;
      default:
        if (b.integer == 0) return Value();
        // This quotient is one more than LLONG_MAX, and computing it as an integer is undefined
        // behaviour, so it takes the overflow path.
        if (a.integer == LLONG_MIN && b.integer == -1) {
          overflow = true;
        } else {
          r = a.integer / b.integer;
        }
        break;
    }
    if (!overflow) return Value::ofInt(r);
  }
  const double x = a.asReal(), y = b.asReal();
  switch (op) {
    case '+': return Value::ofReal(x + y);
    case '-': return Value::ofReal(x - y);
    case '*': return Value::ofReal(x * y);
    // Division by zero is Null in reals as it is in integers, so it never yields an infinity.
    default: return y == 0 ? Value() : Value::ofReal(x / y);
  }
}

// '%' any run of bytes, '_' one byte, anything else itself.
struct LikeItem {
  enum class Kind { Any, One, Byte } kind;
  char byte;
};

// Matches the whole text without recursion, keeping only the last '%' as a point to return to.
// starP is that item and starT the text offset where its run currently ends; a mismatch lengthens
// the run by one byte and retries. For "aab" against '%ab', the 'b' fails at offset 1, the run
// grows to "a", and "ab" then matches.
bool likeMatches(std::string_view text, const std::vector<LikeItem>& pattern) {
  std::size_t t = 0, p = 0;
  std::size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p].kind == LikeItem::Kind::Any) {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() &&
               (pattern[p].kind == LikeItem::Kind::One || pattern[p].byte == text[t])) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p].kind == LikeItem::Kind::Any) ++p;
  // Trailing '%' items were skipped as empty runs; any other item left over needs a byte that the
  // text no longer has.
  return p == pattern.size();
}

}  // namespace

struct Selector::Node {
  // Nodes are owned and deleted through pointers to this base, so the destructor has to be
  // virtual.
  virtual ~Node() = default;
  virtual Value eval(const __kovdlxMsg& message) const = 0;
};

namespace {

using NodePtr = std::unique_ptr<const Selector::Node>;

struct Literal : Selector::Node {
  Value value;
  std::string storage;  // the text of a text literal; value.text points into it
  Value eval(const __kovdlxMsg&) const override { return value; }
};

// Looks its value up in the message at each evaluation, so its type is not known while parsing.
struct Identifier : Selector::Node {
  enum class Header { None, Priority, MessageId, CorrelationId };
  std::string name;
  // Set once by parsePrimary, which saves comparing names for each message.
  Header header = Header::None;

  // Takes the optional by reference because the returned view points into its string. An absent
  // one is Null, while a present but empty one is an empty text.
  static Value optionalText(const std::optional<std::string>& text) {
    return text ? Value::ofText(*text) : Value();
  }

  Value eval(const __kovdlxMsg& message) const override {
    // The header names are settled before the properties are searched, so a property with one of
    // those names is not reached.
    switch (header) {
      case Header::Priority: return Value::ofInt(message.priority);
      case Header::MessageId: return optionalText(message.messageId);
      case Header::CorrelationId: return optionalText(message.correlationId);
      case Header::None: break;
    }
    const Property* p = message.findProperty(name);
    // A property that the message lacks is Null, which makes comparisons with it unknown rather
    // than false.
    if (p == nullptr) return Value();
    switch (p->kind()) {
      case Property::Kind::Boolean: return Value::ofBool(p->text() == "true");
      case Property::Kind::Byte:
      case Property::Kind::Short:
      case Property::Kind::Int:
      case Property::Kind::Long: return Value::ofInt(p->integer());
      case Property::Kind::Float:
      case Property::Kind::Double: return Value::ofReal(p->real());
      case Property::Kind::String: break;
    }
    return Value::ofText(p->text());
  }
};

struct Negate : Selector::Node {
  NodePtr operand;
  Value eval(const __kovdlxMsg& m) const override {
    Value v = operand->eval(m);
    if (!asNumber(v)) return Value();
    // The negative of LLONG_MIN does not fit a long long, so that one value is negated as a real.
    if (v.kind == Value::Kind::Int && v.integer != LLONG_MIN) return Value::ofInt(-v.integer);
    return Value::ofReal(-v.asReal());
  }
};

struct Arithmetic : Selector::Node {
  char op;
  NodePtr left, right;
  Value eval(const __kovdlxMsg& m) const override { return arithmetic(left->eval(m), right->eval(m), op); }
};

struct Comparison : Selector::Node {
  CompareOp op;
  NodePtr left, right;
  Value eval(const __kovdlxMsg& m) const override { return compare(left->eval(m), right->eval(m), op); }
};

// Unknown stays unknown when negated, and so does a number or a text, which an identifier used as
// a condition may turn out to hold.
Value notOf(const Value& v) { return v.kind == Value::Kind::Bool ? Value::ofBool(!v.boolean) : Value(); }

struct Not : Selector::Node {
  NodePtr operand;
  Value eval(const __kovdlxMsg& m) const override { return notOf(operand->eval(m)); }
};

// False on either side decides the result even if the other side is unknown; true needs both sides
// true. A false left side skips the right one. An operand that is not a boolean counts as unknown.
struct And : Selector::Node {
  NodePtr left, right;
  Value eval(const __kovdlxMsg& m) const override {
    const Value a = left->eval(m);
    if (a.isFalse()) return a;
    const Value b = right->eval(m);
    if (b.isFalse()) return b;
    return a.isTrue() && b.isTrue() ? Value::ofBool(true) : Value();
  }
};

// The mirror of And: true on either side decides, and false needs both sides false.
struct Or : Selector::Node {
  NodePtr left, right;
  Value eval(const __kovdlxMsg& m) const override {
    const Value a = left->eval(m);
    if (a.isTrue()) return a;
    const Value b = right->eval(m);
    if (b.isTrue()) return b;
    return a.isFalse() && b.isFalse() ? Value::ofBool(false) : Value();
  }
};

// Both bounds are included. One failed bound is enough for false, even if the other is unknown: 5
// BETWEEN 10 AND x is false when x is missing, but 5 BETWEEN 1 AND x is unknown, and NOT BETWEEN
// leaves it unknown.
struct Between : Selector::Node {
  bool negated = false;
  NodePtr value, low, high;
  Value eval(const __kovdlxMsg& m) const override {
    const Value v = value->eval(m);
    const Value above = compare(v, low->eval(m), CompareOp::Ge);
    const Value below = compare(v, high->eval(m), CompareOp::Le);
    Value r;
    if (above.isFalse() || below.isFalse()) {
      r = Value::ofBool(false);
    } else if (above.isTrue() && below.isTrue()) {
      r = Value::ofBool(true);
    }
    return negated ? notOf(r) : r;
  }
};

// Works like a chain of equality tests joined by OR, so items follow the rules of compare and a
// text item may equal a number.
struct In : Selector::Node {
  bool negated = false;
  NodePtr value;
  std::vector<std::unique_ptr<Literal>> items;
  Value eval(const __kovdlxMsg& m) const override {
    const Value v = value->eval(m);
    if (v.kind == Value::Kind::Null) return Value();
    bool unknown = false;
    for (const auto& item : items) {
      const Value r = compare(v, item->value, CompareOp::Eq);
      if (r.isTrue()) return Value::ofBool(!negated);
      // An item that cannot be compared leaves the answer open unless a later one is equal: 5 IN
      // (1, 'a') is unknown, 5 IN ('a', 5) is true.
      if (!r.isFalse()) unknown = true;
    }
    return unknown ? Value() : Value::ofBool(negated);
  }
};

struct Like : Selector::Node {
  bool negated = false;
  NodePtr value;
  std::vector<LikeItem> pattern;
  Value eval(const __kovdlxMsg& m) const override {
    const Value v = value->eval(m);
    // Numbers are not turned into text for matching; LIKE and NOT LIKE are both unknown for them,
    // as for a missing value.
    if (v.kind != Value::Kind::Text) return Value();
    return Value::ofBool(likeMatches(v.text, pattern) != negated);
  }
};

// The one test that turns Null into a definite true or false. It applies to computed values too,
// so 1 / 0 IS NULL is true.
struct IsNull : Selector::Node {
  bool negated = false;
  NodePtr value;
  Value eval(const __kovdlxMsg& m) const override {
    return Value::ofBool((value->eval(m).kind == Value::Kind::Null) != negated);
  }
};

// ---- Parsing ----------------------------------------------------------------------

struct SyntaxError {
  std::string what;
  std::size_t position;  // 0-based offset in the text
};

// For a number, text holds the characters as written. A sign is a separate Symbol token, so
// numbers here are unsigned.
struct Token {
  enum class Kind { End, Identifier, Keyword, Text, Integer, Real, Symbol };
  Kind kind = Kind::End;
  std::string text;  // the keyword in upper case, the symbol, the identifier or the text literal's value
  std::size_t position = 0;
};

// The cast matters because the character functions are undefined for negative values, which bytes
// above 127 have where char is signed.
bool identifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool identifierPart(char c) { return identifierStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// Recognised in any letter case, so an identifier cannot be spelled like one of these, not even in
// lower case.
const char* const kKeywords[] = {"AND", "OR", "NOT", "BETWEEN", "IN", "LIKE", "ESCAPE", "IS", "NULL", "TRUE", "FALSE"};

// A parenthesised or negated operand nests the parser one level deeper; a hostile
// selector must not exhaust the stack.
constexpr int kMaxDepth = 100;
// A run of AND, OR or arithmetic terms nests its tree one level per term, and the tree
// is evaluated and freed by recursion: the terms of a selector are limited as well.
constexpr int kMaxTerms = 1000;

// What a parsed expression can stand for: a condition (a truth), a value, or either (an
// identifier, a boolean literal, a parenthesised identifier).
struct Parsed {
  NodePtr node;
  // Comparisons and logic set only condition, arithmetic only value. That is how (a = 1) + 2 is
  // refused while parsing, whereas (a) + 2 is allowed.
  bool condition;
  bool value;
};

// Each parse method starts with current_ on its first token and leaves it on the token after its
// construct. Precedence comes from the calls: parseOr, parseAnd, parseNot, parsePredicate,
// parseSum, parseProduct, parseUnary, parsePrimary, from loosest to tightest.
class Parser {
 public:
  // Reading the first token can already throw SyntaxError, so the parser has to be constructed
  // inside the caller's try block.
  explicit Parser(const std::string& text) : text_(text) { advance(); }

  NodePtr parseSelector() {
    Parsed p = parseOr();
    // Without this check, text after a complete expression, as in a = 1 b, would be ignored.
    if (current_.kind != Token::Kind::End) fail("unexpected " + describe(current_), current_.position);
    requireCondition(p, 0);
    return std::move(p.node);
  }

 private:
  // Nodes built so far are held by unique_ptrs and are freed as the exception unwinds.
  [[noreturn]] void fail(const std::string& what, std::size_t position) { throw SyntaxError{what, position}; }

  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Token::Kind::End: return "end of selector";
      case Token::Kind::Text: return "text '" + t.text + "'";
      default: return "'" + t.text + "'";
    }
  }

  // This checks the form only. An identifier passes both this and requireValue, and a wrong type
  // found later evaluates to unknown.
  void requireCondition(const Parsed& p, std::size_t position) {
    if (!p.condition) fail("expected a condition", position);
  }
  void requireValue(const Parsed& p, std::size_t position) {
    if (!p.value) fail("expected a value, not a condition", position);
  }

  bool isKeyword(const char* word) const { return current_.kind == Token::Kind::Keyword && current_.text == word; }
  bool isSymbol(const char* symbol) const { return current_.kind == Token::Kind::Symbol && current_.text == symbol; }

  void expectKeyword(const char* word) {
    if (!isKeyword(word)) fail(std::string("expected ") + word + ", found " + describe(current_), current_.position);
    advance();
  }
  void expectSymbol(const char* symbol) {
    if (!isSymbol(symbol)) fail(std::string("expected '") + symbol + "', found " + describe(current_), current_.position);
    advance();
  }

  // Replaces current_ with the next token, so callers copy what they still need of the old one
  // first. At the end of the text it yields End, however often it is called.
  void advance() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    Token t;
    t.position = pos_;
    if (pos_ >= text_.size()) {
      current_ = std::move(t);
      return;
    }
    const char c = text_[pos_];
    if (identifierStart(c)) {
      std::size_t end = pos_;
      while (end < text_.size() && identifierPart(text_[end])) ++end;
      t.text = text_.substr(pos_, end - pos_);
      pos_ = end;
      // Only the copy is upper-cased; an identifier keeps its own spelling, since names are looked
      // up as written.
      std::string upper = t.text;
      for (char& u : upper) u = static_cast<char>(std::toupper(static_cast<unsigned char>(u)));
      t.kind = Token::Kind::Identifier;
      for (const char* k : kKeywords) {
        if (upper == k) {
          t.kind = Token::Kind::Keyword;
          t.text = upper;
        }
      }
    } else if (c == '\'') {
      t.kind = Token::Kind::Text;
      ++pos_;
      for (;;) {
        if (pos_ >= text_.size()) fail("unterminated text", t.position);
        if (text_[pos_] == '\'') {
          // A doubled quote stands for one quote inside the text: 'it''s' gives it's.
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
            t.text += '\'';
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        t.text += text_[pos_++];
      }
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && pos_ + 1 < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
      std::size_t end = pos_;
      bool real = false;
      while (end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end]))) ++end;
      if (end < text_.size() && text_[end] == '.') {
        real = true;
        ++end;
        while (end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end]))) ++end;
      }
      if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
        std::size_t e = end + 1;
        if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
        // The exponent is taken only if a digit follows. In 12e the token would end before the e,
        // and the check below then reports a malformed number.
        if (e < text_.size() && std::isdigit(static_cast<unsigned char>(text_[e]))) {
          real = true;
          end = e;
          while (end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end]))) ++end;
        }
      }
      // Stops 12abc from being split into a number and an identifier.
      if (end < text_.size() && identifierPart(text_[end])) fail("malformed number", t.position);
      t.kind = real ? Token::Kind::Real : Token::Kind::Integer;
      t.text = text_.substr(pos_, end - pos_);
      pos_ = end;
    } else {
      // Longer symbols come before their prefixes; otherwise <= would be read as < followed by =.
      static const char* const symbols[] = {"<>", "<=", ">=", "=", "<", ">", "+", "-", "*", "/", "(", ")", ","};
      for (const char* s : symbols) {
        const std::size_t n = std::char_traits<char>::length(s);
        if (text_.compare(pos_, n, s) == 0) {
          t.kind = Token::Kind::Symbol;
          t.text = s;
          pos_ += n;
          break;
        }
      }
      if (t.kind != Token::Kind::Symbol) fail(std::string("unexpected character '") + c + "'", pos_);
    }
    current_ = std::move(t);
  }

  // Counts one nesting level for as long as the object lives, so each return path gives the level
  // back. The 101st open level fails.
  struct Depth {
    Parser& p;
    Depth(Parser& parser, std::size_t position) : p(parser) {
      if (++p.depth_ > kMaxDepth) p.fail("nested too deeply", position);
    }
    ~Depth() { --p.depth_; }
  };

  // Counts joins over the whole selector and never goes down, so a AND b AND c adds two wherever
  // it stands. NOT and signs are bounded by Depth instead.
  void countTerm() {
    if (++terms_ > kMaxTerms) fail("too many terms (at most " + std::to_string(kMaxTerms) + ")", current_.position);
  }

  template <class N>
  Parsed logic(Parsed left, Parsed right) {
    countTerm();
    auto n = std::make_unique<N>();
    n->left = std::move(left.node);
    n->right = std::move(right.node);
    return Parsed{std::move(n), true, false};
  }

  // Builds to the left: a OR b OR c becomes (a OR b) OR c. Operands are checked only once an OR is
  // seen, so a lone value passes through to a caller that may want one, such as the inside of (a +
  // 1) * 2.
  Parsed parseOr() {
    const std::size_t start = current_.position;
    Parsed left = parseAnd();
    while (isKeyword("OR")) {
      requireCondition(left, start);
      advance();
      const std::size_t at = current_.position;
      Parsed right = parseAnd();
      requireCondition(right, at);
      left = logic<Or>(std::move(left), std::move(right));
    }
    return left;
  }

  Parsed parseAnd() {
    const std::size_t start = current_.position;
    Parsed left = parseNot();
    while (isKeyword("AND")) {
      requireCondition(left, start);
      advance();
      const std::size_t at = current_.position;
      Parsed right = parseNot();
      requireCondition(right, at);
      left = logic<And>(std::move(left), std::move(right));
    }
    return left;
  }

  // Takes in a whole predicate, so NOT a = 1 means NOT (a = 1).
  Parsed parseNot() {
    if (!isKeyword("NOT")) return parsePredicate();
    Depth depth(*this, current_.position);
    advance();
    const std::size_t at = current_.position;
    Parsed operand = parseNot();
    requireCondition(operand, at);
    auto n = std::make_unique<Not>();
    n->operand = std::move(operand.node);
    return Parsed{std::move(n), true, false};
  }

  // Accepts at most one predicate after the sum. In a = b = c the second = is left over and
  // rejected further up. With no predicate, the sum is returned with its flags unchanged.
  Parsed parsePredicate() {
    const std::size_t start = current_.position;
    Parsed left = parseSum();
    static const std::pair<const char*, CompareOp> comparisons[] = {
        {"=", CompareOp::Eq}, {"<>", CompareOp::Ne}, {"<", CompareOp::Lt},
        {"<=", CompareOp::Le}, {">", CompareOp::Gt}, {">=", CompareOp::Ge}};
    for (const auto& c : comparisons) {
      if (isSymbol(c.first)) {
        requireValue(left, start);
        advance();
        const std::size_t at = current_.position;
        Parsed right = parseSum();
        requireValue(right, at);
        auto n = std::make_unique<Comparison>();
        n->op = c.second;
        n->left = std::move(left.node);
        n->right = std::move(right.node);
        return Parsed{std::move(n), true, false};
      }
    }
    if (isKeyword("IS")) {
      requireValue(left, start);
      advance();
      auto n = std::make_unique<IsNull>();
      if (isKeyword("NOT")) {
        n->negated = true;
        advance();
      }
      expectKeyword("NULL");
      n->value = std::move(left.node);
      return Parsed{std::move(n), true, false};
    }
    bool negated = false;
    if (isKeyword("NOT")) {
      negated = true;
      advance();
      // The NOT is already consumed and cannot be handed back, so it must belong to one of these
      // three, whose branches below pick up negated.
      if (!isKeyword("BETWEEN") && !isKeyword("IN") && !isKeyword("LIKE")) {
        fail("expected BETWEEN, IN or LIKE after NOT, found " + describe(current_), current_.position);
      }
    }
    if (isKeyword("BETWEEN")) {
      requireValue(left, start);
      advance();
      auto n = std::make_unique<Between>();
      n->negated = negated;
      n->value = std::move(left.node);
      std::size_t at = current_.position;
      // Bounds are parsed as sums, which stop at AND; that leaves this AND to BETWEEN instead of
      // parseAnd.
      Parsed low = parseSum();
      requireValue(low, at);
      expectKeyword("AND");
      at = current_.position;
      Parsed high = parseSum();
      requireValue(high, at);
      n->low = std::move(low.node);
      n->high = std::move(high.node);
      return Parsed{std::move(n), true, false};
    }
    if (isKeyword("IN")) {
      requireValue(left, start);
      advance();
      auto n = std::make_unique<In>();
      n->negated = negated;
      n->value = std::move(left.node);
      expectSymbol("(");
      for (;;) {
        // At least one item is needed, and each must be a bare literal: an empty list, a sign or
        // an identifier is refused by parseLiteral.
        n->items.push_back(parseLiteral());
        if (isSymbol(")")) break;
        expectSymbol(",");
      }
      advance();
      return Parsed{std::move(n), true, false};
    }
    if (isKeyword("LIKE")) {
      requireValue(left, start);
      advance();
      auto n = std::make_unique<Like>();
      n->negated = negated;
      n->value = std::move(left.node);
      // The pattern must be a literal, which lets it be translated once here and not again for
      // each message.
      if (current_.kind != Token::Kind::Text) fail("expected a text pattern after LIKE", current_.position);
      const std::string pattern = current_.text;
      const std::size_t patternAt = current_.position;
      advance();
      bool escaped = false;
      char escape = 0;
      if (isKeyword("ESCAPE")) {
        advance();
        // One character means one byte here, so a character encoded in several bytes is refused.
        if (current_.kind != Token::Kind::Text || current_.text.size() != 1) {
          fail("expected a one-character text after ESCAPE", current_.position);
        }
        escaped = true;
        escape = current_.text[0];
        advance();
      }
      for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Tested before the wildcards, so the escape character may itself be % or _. With ESCAPE
        // '!', the pattern 'a!_b%' becomes the bytes a, _ and b followed by any run; it matches
        // "a_bcd" but not "axb".
        if (escaped && c == escape) {
          if (++i >= pattern.size()) fail("pattern ends in its escape character", patternAt);
          n->pattern.push_back({LikeItem::Kind::Byte, pattern[i]});
        } else if (c == '%') {
          n->pattern.push_back({LikeItem::Kind::Any, 0});
        } else if (c == '_') {
          n->pattern.push_back({LikeItem::Kind::One, 0});
        } else {
          n->pattern.push_back({LikeItem::Kind::Byte, c});
        }
      }
      return Parsed{std::move(n), true, false};
    }
    return left;
  }

  // Groups from the left, so 10 - 4 - 3 is (10 - 4) - 3 = 3.
  Parsed parseSum() {
    const std::size_t start = current_.position;
    Parsed left = parseProduct();
    while (isSymbol("+") || isSymbol("-")) {
      requireValue(left, start);
      const char op = current_.text[0];
      advance();
      const std::size_t at = current_.position;
      Parsed right = parseProduct();
      requireValue(right, at);
      left = arithmeticNode(op, std::move(left), std::move(right));
    }
    return left;
  }

  // Also groups from the left, which shows with integers: 7 / 2 * 2 is (7 / 2) * 2 = 6.
  Parsed parseProduct() {
    const std::size_t start = current_.position;
    Parsed left = parseUnary();
    while (isSymbol("*") || isSymbol("/")) {
      requireValue(left, start);
      const char op = current_.text[0];
      advance();
      const std::size_t at = current_.position;
      Parsed right = parseUnary();
      requireValue(right, at);
      left = arithmeticNode(op, std::move(left), std::move(right));
    }
    return left;
  }

  Parsed arithmeticNode(char op, Parsed left, Parsed right) {
    countTerm();
    auto n = std::make_unique<Arithmetic>();
    n->op = op;
    n->left = std::move(left.node);
    n->right = std::move(right.node);
    return Parsed{std::move(n), false, true};
  }

  Parsed parseUnary() {
    if (!isSymbol("+") && !isSymbol("-")) return parsePrimary();
    Depth depth(*this, current_.position);
    const bool minus = current_.text == "-";
    advance();
    const std::size_t at = current_.position;
    Parsed operand = parseUnary();
    requireValue(operand, at);
    if (!minus) {
      // A plus adds no node, but it rules the operand out as a condition: +a can be compared yet
      // cannot stand beside AND.
      operand.condition = false;
      return operand;
    }
    auto n = std::make_unique<Negate>();
    n->operand = std::move(operand.node);
    return Parsed{std::move(n), false, true};
  }

  Parsed parsePrimary() {
    if (isSymbol("(")) {
      Depth depth(*this, current_.position);
      advance();
      Parsed inner = parseOr();
      expectSymbol(")");
      // Parentheses keep the flags of what they enclose, so the same rule serves grouped
      // conditions and grouped values.
      return inner;
    }
    if (current_.kind == Token::Kind::Identifier) {
      auto n = std::make_unique<Identifier>();
      n->name = current_.text;
      if (n->name == "JMSPriority") n->header = Identifier::Header::Priority;
      if (n->name == "JMSMessageID") n->header = Identifier::Header::MessageId;
      if (n->name == "JMSCorrelationID") n->header = Identifier::Header::CorrelationId;
      advance();
      return Parsed{std::move(n), true, true};
    }
    // Must be read before parseLiteral moves on to the next token.
    const bool boolean = isKeyword("TRUE") || isKeyword("FALSE");
    std::unique_ptr<Literal> literal = parseLiteral();
    return Parsed{std::move(literal), boolean, true};
  }

  std::unique_ptr<Literal> parseLiteral() {
    auto n = std::make_unique<Literal>();
    switch (current_.kind) {
      case Token::Kind::Text:
        n->storage = current_.text;
        // The view is taken of the node's own copy, because advance replaces current_. The node
        // stays at one heap address, so the view remains valid as ownership moves.
        n->value = Value::ofText(n->storage);
        break;
      case Token::Kind::Integer: {
        long long i = 0;
        const char* first = current_.text.data();
        const std::from_chars_result r = std::from_chars(first, first + current_.text.size(), i);
        // The tokenizer passed digits only, so the one possible failure is a value above
        // 9223372036854775807.
        if (r.ec != std::errc()) fail("number out of range", current_.position);
        n->value = Value::ofInt(i);
        break;
      }
      case Token::Kind::Real: {
        double d = 0;
        const char* first = current_.text.data();
        const std::from_chars_result r =
            std::from_chars(first, first + current_.text.size(), d, std::chars_format::general);
        if (r.ec != std::errc() || !std::isfinite(d)) fail("number out of range", current_.position);
        n->value = Value::ofReal(d);
        break;
      }
      case Token::Kind::Keyword:
        if (current_.text == "TRUE" || current_.text == "FALSE") {
          n->value = Value::ofBool(current_.text == "TRUE");
          break;
        }
        // Reached for NULL as well, which is accepted only after IS or IS NOT.
        fail("unexpected " + describe(current_), current_.position);
      default: fail("unexpected " + describe(current_), current_.position);
    }
    advance();
    return n;
  }

  // A reference, not a copy: the string must stay alive and unchanged until parsing is done.
  const std::string& text_;
  std::size_t pos_ = 0;
  Token current_;
  int depth_ = 0;
  int terms_ = 0;
};

}  // namespace

Selector::Selector(std::unique_ptr<const Node> root, std::string text) : root_(std::move(root)), text_(std::move(text)) {}

// Defined here, where Node is complete, because destroying the root needs the full type.
Selector::~Selector() = default;

// False, unknown and a result that is not a boolean all count as no match.
bool Selector::matches(const __kovdlxMsg& message) const { return root_->eval(message).isTrue(); }

// A null or blank text is accepted and leaves selector empty, so callers must expect KOVDLX_OK
// with a null pointer. error is written only for a syntax error; other exceptions, such as a
// failed allocation, pass through.
kovdlx_status Selector::compile(const char* text, std::shared_ptr<const Selector>& selector, std::string& error) {
  selector.reset();
  if (text == nullptr) return KOVDLX_OK;
  std::string source(text);
  if (source.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return KOVDLX_OK;
  try {
    Parser parser(source);
    NodePtr root = parser.parseSelector();
    // The source can be moved now because parsing is over and the nodes hold their own copies of
    // names and texts.
    selector = std::make_shared<Selector>(std::move(root), std::move(source));
    return KOVDLX_OK;
  } catch (const SyntaxError& e) {
    // Positions are kept from 0 and reported from 1.
    error = "\"" + std::string(text) + "\": " + e.what + " at position " + std::to_string(e.position + 1);
    return KOVDLX_INVALID_SELECTOR;
  }
}

}  // namespace kovdlx
