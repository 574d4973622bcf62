// The captured kernel logs seen launch by launch: how many kernel launches the
// capture saw, the media evidence of all of them merged, and one summary per
// launch (media counts, socket error classes, carrier outcomes). Launches come
// from the report's `launches` list; a report without one has them rebuilt
// from legacy launch markers, its lines assigned by time. Pure; nothing fails.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/local_zone.h"
#include "services/diagnostics/log_evidence/media_evidence.h"

namespace pyrrox::diagnostic_log_evidence {

// The evidence of one scope (a launch entry or the whole report): its lines
// stamped with its `launchId` text (else none) and labelled by `prefix`.
KernelMediaEvidence aggregate_launch_evidence(const json::Value& scope, std::string_view prefix,
                                              const LocalZone& zone = process_local_zone());

// Merges `other` into `into`: counts added (saturating), longest gaps and the
// window peak the larger, the fallback delay the smaller, first sightings the
// earlier, the observation window widened, samples appended up to their caps,
// class maps added per key, request ids united.
void merge_kernel_media_evidence(KernelMediaEvidence& into, const KernelMediaEvidence& other,
                                 const LocalZone& zone = process_local_zone());

// The length of a non-empty `launches`; else the legacy launches found; else `launchCount`; else 0.
std::uint64_t count_kernel_launches(const json::Value& report, const LocalZone& zone = process_local_zone());

// The launches' evidence merged; the whole report's under "sing-box" when
// there is no launch list or the merged launches show no media domain hit,
// no video-site entry and no media error.
KernelMediaEvidence scan_kernel_launches(const json::Value& report, const LocalZone& zone = process_local_zone());

// One summary per listed launch (a non-object entry gives nulls and zeros), or
// per legacy launch marker with its time-range scoping; none without either.
std::vector<json::Value> scope_kernel_log_by_launch(const json::Value& report,
                                                    const LocalZone& zone = process_local_zone());

}  // namespace pyrrox::diagnostic_log_evidence
