#pragma once
// The tool's messages in the user's language, through gettext. English texts are the message
// ids; po/zh_CN.po holds their Chinese. Any Chinese locale (zh_CN, zh_SG, zh_TW, ...) gets the
// Simplified Chinese catalogue, the only one there is; every other locale gets English.
// Messages are always UTF-8, whatever the locale's character set, since the values they quote
// are printed as UTF-8 too.
//
// Placeholders are named, "{name}", so that a translation may put them in any order.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace roster {

/// The text domain, and the catalogue's file name without ".mo".
inline constexpr const char* kTextDomain = "applicant-table";

/// Takes the locale from the environment, numbers aside (always read and written with a
/// point, as files keep them), and binds the catalogue. A program with a QApplication calls
/// it after making that, which takes the whole locale from the environment again. The catalogue folder is
/// $APPLICANT_LOCALEDIR when set, else share/locale beside the executable's folder (the
/// build tree and an installed tree both have it there), else the system's.
void startMessages();

/// The language whose catalogue serves a messages locale such as "zh_TW.UTF-8": "zh_CN" for
/// every Chinese locale, empty (English) for the rest.
std::string catalogueLanguage(std::string_view messagesLocale);

/// The translation of `msgid`, or `msgid` itself.
const char* _(const char* msgid);

/// The translation of `one` or `many` for the count `n`.
const char* n_(const char* one, const char* many, unsigned long n);

using Fill = std::pair<std::string_view, std::string>;

/// `pattern` with each "{name}" replaced by its value; unknown names stay as they are.
std::string fill(std::string_view pattern, std::initializer_list<Fill> values);

} // namespace roster
