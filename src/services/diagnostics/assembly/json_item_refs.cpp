#include "services/diagnostics/assembly/json_item_refs.h"

namespace pyrrox::diagnostic_assembly {

ValueRefs collect_json_item_refs(const json::Value& value, std::string_view key) {
    ValueRefs refs;
    if (!value.is_object()) return refs;
    const auto found = value.find(key);
    if (found == value.end()) return refs;
    if (found->is_array()) {
        refs.reserve(found->size());
        for (const auto& item : *found) refs.push_back(&item);
    } else if (found->is_object()) {
        refs.push_back(&*found);
    }
    return refs;
}

json::Value copy_value_refs_to_array(const ValueRefs& refs) {
    json::Value array = json::Value::array();
    array.get_ref<json::Value::array_t&>().reserve(refs.size());
    for (const json::Value* ref : refs) array.push_back(*ref);
    return array;
}

}  // namespace pyrrox::diagnostic_assembly
