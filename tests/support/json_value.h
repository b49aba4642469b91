// A strict JSON parser for tests that read the program's JSON files: RFC 8259
// grammar (no trailing commas, no control characters in strings, no leading
// zeros, nothing after the value but blanks), into a small tree. Numbers keep
// their text so 64-bit counters compare exactly.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace test_json {

// One node of the tree. kind says which of the other fields carry the value; the rest keep their
// defaults.
struct Value {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    std::string text;  // a string's characters, or a number as written
    std::vector<Value> items;                          // array elements
    // Duplicate names are all kept; lookups by name return the first.
    std::vector<std::pair<std::string, Value>> members;  // object members, in order

    bool is_null() const { return kind == Null; }
    // The member named key (a null value when absent or not an object).
    const Value &operator[](const std::string &key) const {
        // A shared null node stands in for a missing member, so chained lookups such as
        // v["a"]["b"] work even when "a" is absent.
        static const Value k_none;
        for (const auto &m : members)
            if (m.first == key) return m.second;
        return k_none;
    }
    const Value &operator[](size_t i) const {
        static const Value k_none;
        return i < items.size() ? items[i] : k_none;
    }
    bool has(const std::string &key) const {
        for (const auto &m : members)
            if (m.first == key) return true;
        return false;
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        for (const auto &m : members) k.push_back(m.first);
        return k;
    }
    // Converts the leading digits of text, so "12.9" gives 12, and a node without text gives 0.
    uint64_t u64() const { return std::strtoull(text.c_str(), nullptr, 10); }
    int64_t i64() const { return std::strtoll(text.c_str(), nullptr, 10); }
    // A "0x..." string's value.
    uint64_t hex() const { return std::strtoull(text.c_str(), nullptr, 16); }
    // Strings, numbers, booleans and null have no members and so report 0.
    size_t size() const { return kind == Array ? items.size() : members.size(); }
};

// A recursive-descent parser over one cursor, pos_. Each routine starts at its first character and
// leaves the cursor just past what it accepted; a false return unwinds through all callers.
class Parser {
public:
    // Keeps a reference only, so the text must outlive the parser.
    explicit Parser(const std::string &s) : s_(s) {}
    // The document's value; false (with where it failed) when s is not JSON.
    bool parse(Value *out, std::string *error) {
        // Expects a fresh *out, since elements, members and string characters are appended to it.
        // After a failure it may hold part of the tree.
        pos_ = 0;
        bool ok = value(out, 0);
        ws();
        if (ok && pos_ != s_.size()) ok = fail("text after the value");
        if (!ok && error) *error = error_ + " at offset " + std::to_string(pos_);
        return ok;
    }

private:
    const std::string &s_;
    size_t pos_ = 0;
    std::string error_;

    // The first reason wins. A bad escape in a member name is reported as "bad escape", although
    // object() then also fails with "member name expected".
    bool fail(const char *why) {
        if (error_.empty()) error_ = why;
        return false;
    }
    // Returns -1 at the end of the text. The cast keeps bytes from 0x80 up positive, so they are
    // not taken for the end or for control characters, and they are valid arguments for isdigit.
    int peek() const { return pos_ < s_.size() ? (unsigned char)s_[pos_] : -1; }
    void ws() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            pos_++;
    }
    // Matches only the word's own length: for "truex" it succeeds, and the caller then rejects the
    // x.
    bool lit(const char *w) {
        const std::string word(w);
        if (s_.compare(pos_, word.size(), word) != 0) return fail("bad literal");
        pos_ += word.size();
        return true;
    }
    bool value(Value *v, int depth) {
        // Limits the recursion, so deeply nested input fails with a message instead of exhausting
        // the stack. The outermost value has depth 0.
        if (depth > 200) return fail("too deep");
        ws();
        const int c = peek();
        if (c == '{') return object(v, depth);
        if (c == '[') return array(v, depth);
        if (c == '"') {
            v->kind = Value::String;
            return string(&v->text);
        }
        if (c == 't') return v->kind = Value::Bool, v->boolean = true, lit("true");
        if (c == 'f') return v->kind = Value::Bool, v->boolean = false, lit("false");
        if (c == 'n') return v->kind = Value::Null, lit("null");
        // Everything else ends up here, including the end of the text, which number() reports as
        // "value expected".
        return number(v);
    }
    bool object(Value *v, int depth) {
        v->kind = Value::Object;
        pos_++;
        ws();
        // The empty object is handled before the loop because each round of the loop demands a
        // name. That is also why {"a":1,} fails: after the comma a quote must follow.
        if (peek() == '}') return ++pos_, true;
        for (;;) {
            ws();
            std::string key;
            if (peek() != '"' || !string(&key)) return fail("member name expected");
            ws();
            if (peek() != ':') return fail("':' expected");
            pos_++;
            Value member;
            if (!value(&member, depth + 1)) return false;
            v->members.emplace_back(std::move(key), std::move(member));
            ws();
            if (peek() == '}') return ++pos_, true;
            if (peek() != ',') return fail("',' or '}' expected");
            pos_++;
        }
    }
    bool array(Value *v, int depth) {
        v->kind = Value::Array;
        pos_++;
        ws();
        if (peek() == ']') return ++pos_, true;
        for (;;) {
            // A fresh node for each element. In [1,] the value after the comma is missing, so
            // value() fails on the bracket.
            Value item;
            if (!value(&item, depth + 1)) return false;
            v->items.push_back(std::move(item));
            ws();
            if (peek() == ']') return ++pos_, true;
            if (peek() != ',') return fail("',' or ']' expected");
            pos_++;
        }
    }
    // Starts on the opening quote and appends the decoded characters to *out, stopping just past
    // the closing quote.
    bool string(std::string *out) {
        pos_++;
        for (;;) {
            const int c = peek();
            if (c < 0) return fail("unterminated string");
            if (c < 0x20) return fail("control character in a string");
            pos_++;
            if (c == '"') return true;
            if (c != '\\') {
                // Bytes outside escapes are copied as they are, so UTF-8 sequences pass through
                // unchanged.
                out->push_back((char)c);
                continue;
            }
            const int e = peek();
            pos_++;
            switch (e) {
            case '"': out->push_back('"'); break;
            case '\\': out->push_back('\\'); break;
            case '/': out->push_back('/'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'n': out->push_back('\n'); break;
            case 'r': out->push_back('\r'); break;
            case 't': out->push_back('\t'); break;
            case 'u': {
                // Checks that four characters remain before the loop indexes them directly.
                if (pos_ + 4 > s_.size()) return fail("short \\u escape");
                unsigned cp = 0;
                for (int i = 0; i < 4; i++) {
                    const int h = s_[pos_ + i];
                    if (!std::isxdigit(h)) return fail("bad \\u escape");
                    cp = cp * 16 + (unsigned)(std::isdigit(h) ? h - '0' : (std::tolower(h) - 'a' + 10));
                }
                pos_ += 4;
                if (cp < 0x80) {
                    out->push_back((char)cp);
                } else if (cp < 0x800) {
                    out->push_back((char)(0xC0 | (cp >> 6)));
                    out->push_back((char)(0x80 | (cp & 0x3F)));
                } else {
                    out->push_back((char)(0xE0 | (cp >> 12)));
                    out->push_back((char)(0x80 | ((cp >> 6) & 0x3F)));
                    out->push_back((char)(0x80 | (cp & 0x3F)));
                }
                break;
            }
            default: return fail("bad escape");
            }
        }
    }
    bool number(Value *v) {
        const size_t start = pos_;
        if (peek() == '-') pos_++;
        // A leading zero stands alone: for "012" the cursor stops at the 1, which the caller then
        // rejects as unexpected text.
        if (peek() == '0') {
            pos_++;
        } else if (peek() >= '1' && peek() <= '9') {
            while (std::isdigit(peek())) pos_++;
        } else {
            return fail("value expected");
        }
        if (peek() == '.') {
            pos_++;
            // At least one digit must follow the point, so "1." fails; the exponent below has the
            // same rule after its optional sign.
            if (!std::isdigit(peek())) return fail("digit expected");
            while (std::isdigit(peek())) pos_++;
        }
        if (peek() == 'e' || peek() == 'E') {
            pos_++;
            if (peek() == '+' || peek() == '-') pos_++;
            if (!std::isdigit(peek())) return fail("digit expected");
            while (std::isdigit(peek())) pos_++;
        }
        v->kind = Value::Number;
        v->text = s_.substr(start, pos_ - start);
        return true;
    }
};

// Parses text; false and a reason when it is not one JSON value.
inline bool parse(const std::string &text, Value *out, std::string *error = nullptr) {
    // The temporary parser lives until the call returns, and its reference to text is not used
    // after that.
    return Parser(text).parse(out, error);
}

}  // namespace test_json
