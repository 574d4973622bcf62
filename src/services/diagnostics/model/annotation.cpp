/*
 * Puts three annotation words on a check's details, first wrapping details that are not an object.
 */
#include "services/diagnostics/model/annotation.h"

#include <string>
#include <utility>

namespace pyrrox::diagnostic_model {

json::Value annotate_check_details(json::Value details, std::string_view reason_category, std::string_view confidence,
                                   std::string_view evidence_source) {
    json::Value object = json::Value::object();
    if (details.is_object()) object = std::move(details);
    else object["value"] = std::move(details);
    // Set after the details are moved in, so these words win over members of the same name.
    object["reasonCategory"] = std::string(reason_category);
    object["confidence"] = std::string(confidence);
    object["evidenceSource"] = std::string(evidence_source);
    return object;
}

}  // namespace pyrrox::diagnostic_model
