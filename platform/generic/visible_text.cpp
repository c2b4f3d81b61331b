#include "platform/visible_text.h"

#include "platform/text.h"

namespace ostrand {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

void AppendUnitEscape(std::string& out, char32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out += kHexDigits[(unit >> shift) & 0xF];
}

// \uHHHH; a code point above U+FFFF as its UTF-16 surrogate pair, the form
// JSON gives it, so that every form has the one escape of four digits.
void AppendCodePointEscape(std::string& out, char32_t codePoint) {
  if (codePoint < 0x10000) {
    AppendUnitEscape(out, codePoint);
    return;
  }
  AppendUnitEscape(out, 0xD800 + ((codePoint - 0x10000) >> 10));
  AppendUnitEscape(out, 0xDC00 + ((codePoint - 0x10000) & 0x3FF));
}

// The Unicode characters of general category Cf (format), Zl (line
// separator) and Zp (paragraph separator), as the Unicode Character Database
// of version kFormatCharactersUnicodeVersion lists them. They change how a
// line reads (reorder it, hide a letter, join or break it) without showing
// themselves, so `ss\u200Bhd` would pass for `sshd`.
struct CodePointRange {
  char32_t first;
  char32_t last;
};
constexpr CodePointRange kFormatCharacters[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

bool IsFormatCharacter(char32_t cp) {
  for (const CodePointRange& range : kFormatCharacters) {
    if (cp < range.first)
      return false;
    if (cp <= range.last)
      return true;
  }
  return false;
}

// The escapes of single ASCII bytes, shared by the UTF-8 and GBK forms.
// Returns false for a byte that stands as itself.
bool AppendAsciiEscape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '\t':
      out += "\\t";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    default:
      if (byte < 0x20 || byte == 0x7F) {
        AppendByteEscape(out, byte);
        return true;
      }
      return false;
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string VisibleUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t length = DecodeUtf8(text, i, cp);
    if (length == 0) {
      AppendByteEscape(out, static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    if (length == 1) {
      if (!AppendAsciiEscape(out, static_cast<unsigned char>(cp)))
        out += static_cast<char>(cp);
    } else if (IsInvisibleControl(cp)) {
      AppendCodePointEscape(out, cp);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

bool IsGbkLead(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x81 && byte <= 0xFE;
}

bool IsGbkTrail(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}

// GB18030's four-byte form: a lead byte, a digit, a lead byte, a digit.
bool IsGb18030FourBytes(std::string_view text, std::size_t i) {
  const auto digit = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '9'; };
  return text.size() - i >= 4 && IsGbkLead(text[i]) && digit(i + 1) && IsGbkLead(text[i + 2]) &&
         digit(i + 3);
}

std::string VisibleGbk(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsGb18030FourBytes(text, i)) {
      // Names from Linux come in through GB18030, whose four-byte form holds
      // the C1 controls and the format characters: a GB18030 terminal would obey them.
      char32_t cp = 0;
      const std::string utf8 = GbkToUtf8(text.substr(i, 4));
      if (DecodeUtf8(utf8, 0, cp) == utf8.size() && IsInvisibleControl(cp))
        AppendCodePointEscape(out, cp);
      else
        out.append(text.substr(i, 4));
      i += 3;
      continue;
    }
    if (IsGbkLead(text[i]) && i + 1 < text.size() && IsGbkTrail(text[i + 1])) {
      // A trail byte belongs to its lead byte and is never read as ASCII.
      // A lead byte before anything else stands alone, so a control byte
      // cannot hide behind it.
      out += text[i];
      out += text[++i];
      continue;
    }
    if (!AppendAsciiEscape(out, byte))
      out += text[i];
  }
  return out;
}

// JSON text is valid UTF-8 whose C0 controls are already escaped; any other
// control can only stand inside a string, where a \u escape means the same.
std::string VisibleJson(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t length = DecodeUtf8(text, i, cp);
    if (length == 0) {
      out += text[i];
      ++i;
      continue;
    }
    if (cp >= 0x7F && IsInvisibleControl(cp))
      AppendCodePointEscape(out, cp);
    else
      out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// Reads `digits` hex digits at text[at]; -1 when they are not all there.
long ReadHex(std::string_view text, std::size_t at, std::size_t digits) {
  if (text.size() - at < digits)
    return -1;
  long value = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    const int digit = HexValue(text[at + k]);
    if (digit < 0)
      return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  char32_t min;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - i < length)
    return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80)
      return 0;
    codePoint = (codePoint << 6) | (byte(k) & 0x3F);
  }
  if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

bool IsInvisibleControl(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || IsFormatCharacter(cp);
}

std::string MakeVisible(std::string_view text, TextForm form) {
  switch (form) {
    case TextForm::kUtf8:
      return VisibleUtf8(text);
    case TextForm::kGbk:
      return VisibleGbk(text);
    case TextForm::kJson:
      return VisibleJson(text);
  }
  return std::string(text);
}

VisibleReadBack ReadVisible(std::string_view escaped, TextForm form) {
  VisibleReadBack result;
  std::string& out = result.text;
  out.reserve(escaped.size());
  const auto fail = [&](std::size_t at, const char* why) {
    result.ok = false;
    result.text.clear();
    result.errorAt = at;
    result.error = why;
    return result;
  };
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (form == TextForm::kGbk && IsGbkLead(escaped[i]) && i + 1 < escaped.size() &&
        IsGbkTrail(escaped[i + 1])) {
      out += escaped[i];
      out += escaped[++i];
      continue;
    }
    if (escaped[i] != '\\') {
      out += escaped[i];
      continue;
    }
    const std::size_t start = i;
    if (++i == escaped.size())
      return fail(start, "a backslash ends the text");
    switch (escaped[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 'x': {
        const long value = ReadHex(escaped, i + 1, 2);
        if (value < 0)
          return fail(start, "\\x needs two hexadecimal digits");
        out += static_cast<char>(value);
        i += 2;
        break;
      }
      case 'u': {
        long value = ReadHex(escaped, i + 1, 4);
        if (value < 0)
          return fail(start, "\\u needs four hexadecimal digits");
        if (value >= 0xD800 && value <= 0xDBFF) {
          // A character above U+FFFF, written as its surrogate pair.
          const long low = escaped.substr(i + 5, 2) == "\\u" ? ReadHex(escaped, i + 7, 4) : -1;
          if (low < 0xDC00 || low > 0xDFFF)
            return fail(start, "\\u names a high surrogate without a low one after it");
          value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else if (value >= 0xDC00 && value <= 0xDFFF) {
          return fail(start, "\\u names a low surrogate without a high one before it");
        }
        if (form == TextForm::kGbk) {
          std::string utf8;
          AppendUtf8(utf8, static_cast<char32_t>(value));
          out += Utf8ToGbk(utf8);
        } else {
          AppendUtf8(out, static_cast<char32_t>(value));
        }
        i += 4;
        break;
      }
      default:
        return fail(start, "unknown escape after a backslash");
    }
  }
  result.ok = true;
  return result;
}

}  // namespace ostrand
