#include "agent/MVrekParameter.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "agent/MVrekBusError.h"
#include "kovqv.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

const char* const kModule = "S/MVrekParameter";

// The end of the leading decimal number of `text` (after optional white space and a
// sign: digits, and for a real an optional fraction and exponent), or `text` itself
// when none begins there. Hexadecimal, "inf" and "nan" are no decimal numbers.
const char* decimalPrefixEnd(const char* text, bool real) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
  bool any = p != digits;
  if (real && *p == '.') {
    const char* fraction = ++p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    any = any || p != fraction;
    if (!any) return text;
  }
  if (!any) return text;
  if (real && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (std::isdigit(static_cast<unsigned char>(*q))) {
      while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
      p = q;
    }
  }
  return p;
}

int32_t leadingInteger(const MBasicString& text) {
  const char* end = decimalPrefixEnd(text.c_str(), false);
  if (end == text.c_str()) return 0;
  const long long value = std::strtoll(std::string(text.c_str(), end).c_str(), nullptr, 10);
  // Beyond 32 bits the nearest value a 32-bit field holds.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

double leadingReal(const MBasicString& text) {
  const char* end = decimalPrefixEnd(text.c_str(), true);
  if (end == text.c_str()) return 0.0;
  return std::strtod(std::string(text.c_str(), end).c_str(), nullptr);
}

}  // namespace

bool MVrekParameter::dataTypeOf(const MBasicString& text, MDataType& type) {
  static const struct {
    const char* text;
    MDataType type;
  } kTypes[] = {{"boolean", M_BOOLEAN}, {"Boolean", M_BOOLEAN}, {"integer", M_INT},   {"Integer", M_INT},
                {"real", M_REAL},       {"Real", M_REAL},       {"string", M_STRING}, {"String", M_STRING}};
  for (const auto& known : kTypes) {
    if (text == known.text) {
      type = known.type;
      return true;
    }
  }
  return false;
}

MVrekParameter::MVrekParameter(const MBasicString& name, MDataType type, const MBasicString& help,
                               const MBasicString& valueChoices, const MBasicString& legalValueChoices)
    : m_name(name), m_type(type), m_help(help), m_bLegalChoices(0) {
  if (name.empty()) M_THROW_FROM(kModule, M_ERR_USAGE_UNSPECIFIED_PARAMETER, "Parameter name");
  if (type != M_STRING && type != M_BOOLEAN && type != M_INT && type != M_REAL) {
    throw MCatalogueException(M_ERR_USAGE_VREK_PARAMETER_BAD_DATA_TYPE, MBasicString(), kModule, __LINE__,
                              MRaiseJoin::Direct);
  }
  if (!legalValueChoices.empty()) {
    m_bLegalChoices = 1;
    convertToList(legalValueChoices, m_choices);
  } else if (!valueChoices.empty()) {
    convertToList(valueChoices, m_choices);
  }
}

MVrekParameter::MVrekParameter(const MVrekParameter& other) = default;

MVrekParameter& MVrekParameter::operator=(const MVrekParameter& other) {
  if (this != &other) {
    m_name = other.m_name;
    m_type = other.m_type;
    m_help = other.m_help;
    m_bLegalChoices = other.m_bLegalChoices;
    m_choices = other.m_choices;
  }
  return *this;
}

MVrekParameter::~MVrekParameter() = default;

void MVrekParameter::convertToList(const MBasicString& text, MList<MBasicString>& list) const {
  const char* start = text.c_str();
  for (const char* p = start;; ++p) {
    if (*p != ',' && *p != '\0') continue;
    const MBasicString piece = MStrUtil::stripEndSpaces(MBasicString(std::string(start, p).c_str()));
    if (!piece.empty()) list.append(piece);
    if (*p == '\0') break;
    start = p + 1;
  }
}

__kovqvMsg* MVrekParameter::getDescription() const {
  MQvMsgOwner message = vrekNewMsg(kModule);
  const MRaiseJoin join = MRaiseJoin::Direct;
  vrekCheck(kovqvMsg_AddStringEx(message.get(), "NAME", m_name.c_str(), 0), kModule, join);
  switch (m_type) {
    case M_BOOLEAN:
    case M_INT:
      vrekCheck(kovqvMsg_AddI32Ex(message.get(), "SAMPLE_VALUE", m_type == M_BOOLEAN ? 1 : 10, 0), kModule, join);
      break;
    case M_REAL:
      // The console has always been sent the single-precision 3.14.
      vrekCheck(kovqvMsg_AddF64Ex(message.get(), "SAMPLE_VALUE", static_cast<double>(3.14f), 0), kModule, join);
      break;
    default:
      vrekCheck(kovqvMsg_AddStringEx(message.get(), "SAMPLE_VALUE", "KOVRA", 0), kModule, join);
      break;
  }
  if (!m_choices.empty()) {
    MQvMsgOwner choices = vrekNewMsg(kModule);
    for (const MBasicString& choice : m_choices) {
      kovqv_status status = KOVQV_OK;
      switch (m_type) {
        case M_BOOLEAN:
          status = kovqvMsg_AddI32Ex(choices.get(), "", choice == "true" || choice == "True" || choice == "TRUE", 0);
          break;
        case M_INT:
          status = kovqvMsg_AddI32Ex(choices.get(), "", leadingInteger(choice), 0);
          break;
        case M_REAL:
          status = kovqvMsg_AddF64Ex(choices.get(), "", leadingReal(choice), 0);
          break;
        default:
          status = kovqvMsg_AddStringEx(choices.get(), "", choice.c_str(), 0);
          break;
      }
      vrekCheck(status, kModule, join);
    }
    vrekCheck(kovqvMsg_AddMsgEx(message.get(), m_bLegalChoices ? "LEGAL_VALUE_CHOICES" : "VALUE_CHOICES",
                                choices.get(), 0),
              kModule, join);
  }
  if (!m_help.empty()) vrekCheck(kovqvMsg_AddStringEx(message.get(), "HELP", m_help.c_str(), 0), kModule, join);
  return message.release();
}
