// Texts from outside the program (process names, database texts, what a
// user typed) can hold control characters. Written raw, they would act on the
// terminal that shows them: recolour it, retitle it, erase lines, reverse the
// reading order of a line, or hide a letter (`ss\u200Bhd` would read as
// `sshd`). Every writer passes such a text through MakeVisible, so those
// characters show as what they are and the output reads back without doubt.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrand {

enum class TextForm {
  // UTF-8. TAB, CR and LF as \t, \r and \n; the other C0 controls and DEL as
  // \xHH; the C1 controls, the format characters (the bidirectional controls
  // among them) and the line and paragraph separators as \uHHHH, one above
  // U+FFFF as its surrogate pair \uHHHH\uHHHH; a backslash doubled. A byte
  // that starts no valid UTF-8 sequence is shown as \xHH as well, so nothing
  // undecodable reaches the terminal.
  kUtf8,
  // GBK bytes as stored. A lead byte (0x81..0xFE) and its trail byte are one
  // character and are never escaped: a trail byte 0x5C is not a backslash.
  // Single bytes below 0x20, DEL and a single-byte backslash are escaped as
  // in kUtf8, and a GB18030 four-byte character that kUtf8 writes as \u
  // escapes likewise (read back into GB18030).
  kGbk,
  // Text already serialised as JSON, whose own escaping covers C0, quotes and
  // backslashes: DEL and the other characters that kUtf8 writes as \u escapes
  // gain JSON's \u escapes, so the parsed value is unchanged.
  kJson,
};

std::string MakeVisible(std::string_view text, TextForm form);

// Whether a code point is one that MakeVisible never lets through as itself:
// the controls (Unicode general category Cc), the format characters (Cf) and
// the line and paragraph separators (Zl, Zp), taken from this version of the
// Unicode Character Database.
bool IsInvisibleControl(char32_t codePoint);

// Decodes one UTF-8 sequence at text[i] (i below text.size()). Returns its
// length, or 0 when the bytes there are not a valid, shortest-form sequence
// of a scalar value (no surrogates, nothing above U+10FFFF).
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& codePoint);
inline constexpr char kFormatCharactersUnicodeVersion[] = "14.0.0";

// Reads back what MakeVisible wrote in kUtf8 or kGbk form: \\, \t, \r, \n,
// \xHH (that byte) and \uHHHH (that code point in UTF-8; a surrogate pair as
// the one code point it stands for). Any other escape, one cut short, or a
// surrogate outside a pair, is an error at the offset of its backslash. The
// form must be the one written: in GBK a trail byte 0x5C after a lead byte is
// no escape.
struct VisibleReadBack {
  bool ok = false;
  std::string text;
  std::size_t errorAt = 0;
  std::string error;
};
VisibleReadBack ReadVisible(std::string_view escaped, TextForm form = TextForm::kUtf8);

// The value of a hex digit, either case; -1 for any other character. Written
// once for the escapes read back here and the IPv6 groups that ipdb parses.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

}  // namespace ostrand
