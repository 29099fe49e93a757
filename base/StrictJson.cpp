#include "base/StrictJson.hpp"

namespace veltrane::json {

void fail(std::string_view what, std::string_view expected) {
    throw JsonError(std::string(what) + ": expected " + std::string(expected));
}

Json parse(std::string_view bytes) {
    try {
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::exception &error) {
        throw JsonError(error.what());
    }
}

namespace {

void requireFinite(const Json &value) {
    switch (value.type()) {
    case Json::value_t::number_float:
        if (!std::isfinite(value.get<double>()))
            throw JsonError("cannot encode a non-finite number");
        break;
    case Json::value_t::array:
        for (const auto &element : value)
            requireFinite(element);
        break;
    case Json::value_t::object:
        for (const auto &[_, element] : value.items())
            requireFinite(element);
        break;
    default:
        break;
    }
}

} // namespace

std::string dump(const Json &value) {
    requireFinite(value);
    try {
        return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception &error) {
        throw JsonError(error.what());
    }
}

const Json &required(const Json &object, std::string_view key) {
    const Json *found = optional(object, key);
    if (!found)
        throw JsonError("missing key \"" + std::string(key) + "\"");
    return *found;
}

const Json *optional(const Json &object, std::string_view key) {
    if (!object.is_object())
        fail("document", "an object");
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return nullptr;
    return &*found;
}

const Json::object_t &asObject(const Json &value, std::string_view what) {
    if (!value.is_object())
        fail(what, "an object");
    return value.get_ref<const Json::object_t &>();
}

const Json::array_t &asArray(const Json &value, std::string_view what) {
    if (!value.is_array())
        fail(what, "an array");
    return value.get_ref<const Json::array_t &>();
}

const std::string &asString(const Json &value, std::string_view what) {
    if (!value.is_string())
        fail(what, "a string");
    return value.get_ref<const std::string &>();
}

bool asBool(const Json &value, std::string_view what) {
    if (!value.is_boolean())
        fail(what, "true or false");
    return value.get<bool>();
}

double asNumber(const Json &value, std::string_view what) {
    if (!value.is_number())
        fail(what, "a number");
    const double v = value.get<double>();
    if (!std::isfinite(v))
        fail(what, "a finite number");
    return v;
}

} // namespace veltrane::json
