// Placeholders '${name}' and '${name, default}' in step texts, filled from JSON objects.
#pragma once

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vortiq::actions::textmacro {

using ObjectRef = std::reference_wrapper<const nlohmann::json>;

// Replaces every placeholder by the value of its name in the first object (in list order) that holds the
// name: a string as it is, a number in plain decimal (no exponent, no ".0"), true or false, and nothing for
// null, arrays and objects. A name no object holds takes its default, else nothing. Replacements are not
// scanned again. A name is one or more Unicode word characters; anything else stays as written.
std::string expand_text_macros(std::string_view text, std::span<const ObjectRef> objects);
std::string expand_text_macros(std::string_view text, std::initializer_list<ObjectRef> objects);

}  // namespace vortiq::actions::textmacro
