#include "store/field.h"

#include "text/text_services.h"

namespace store {

std::string valueToText(const FieldValue& value) {
    if (const auto* number = std::get_if<double>(&value))
        return text::numberToText(*number);
    return std::get<std::string>(value);
}

} // namespace store
