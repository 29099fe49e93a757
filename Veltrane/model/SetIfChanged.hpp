#pragma once
// Observed values notify only on a real change.

#include <utility>

namespace veltrane {

// Stores `value` in `field` and emits `object`'s `changed` signal only when they differ.
template <typename Object, typename T, typename Signal>
void setIfChanged(Object *object, T &field, T value, Signal changed) {
    if (field == value)
        return;
    field = std::move(value);
    emit(object->*changed)();
}

} // namespace veltrane
