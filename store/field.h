#pragma once
// The values a table is made of: field descriptions and field values.

#include <string>
#include <variant>
#include <vector>

namespace store {

/// The kinds of field, by the type codes a table stores for them.
enum class FieldKind : int { Text = 10, Numeric = 5 };

inline constexpr int kTextType = static_cast<int>(FieldKind::Text);
inline constexpr int kNumericType = static_cast<int>(FieldKind::Numeric);

/// One field of a table. Text widths count bytes (the texts are GBK).
struct FieldSpec {
    std::string name;
    int typeCode = 0;
    int maxLength = 20;
    /// A text field that lookups search by exact value. A table made through NewTable gets an
    /// index on it once its records are in; a table read back reports whether it has one.
    bool indexed = false;
};

/// A text (exact bytes, for a text field) or a number (for a numeric field).
/// A missing text and the empty text are the same.
using FieldValue = std::variant<std::string, double>;

/// One value per field, in field order.
using Record = std::vector<FieldValue>;

/// Decimal text of a number, or the text itself.
std::string valueToText(const FieldValue& value);

} // namespace store
