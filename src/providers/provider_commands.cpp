/*
 * Registers the page's provider commands for setup. The catalogue is built anew on each
 * synchronous call, from the presets, the snapshot and the configuration path. Validation and
 * model discovery read a "payload" record and run asynchronously with kProviderRequestTimeout. A
 * ProviderError from either becomes a failure reply carrying its text; other exceptions are not
 * caught here.
 */
#include "providers/provider_commands.h"

#include "common/json_record.h"
#include "core_control/paths.h"
#include "providers/provider_catalog.h"
#include "providers/provider_check.h"
#include "providers/provider_error.h"
#include "shell/command_table.h"

namespace veltrin {

namespace {

// The record of discover_setup_provider_models: only the provider type is read.
struct DiscoverProviderModelsPayload {
    std::string provider_type;

    static DiscoverProviderModelsPayload from_json(const json::Value& value) {
        DiscoverProviderModelsPayload payload;
        json::read_record(value, "DiscoverProviderModelsPayload",
                          {json::required("provider_type", payload.provider_type)});
        return payload;
    }
};

// Both fields must be present, but api_key may be empty, in which case validation uses the saved
// key.
struct ProviderValidationPayload {
    std::string provider_type;
    std::string api_key;

    static ProviderValidationPayload from_json(const json::Value& value) {
        ProviderValidationPayload payload;
        json::read_record(value, "ProviderValidationPayload",
                          {json::required("provider_type", payload.provider_type),
                           json::required("api_key", payload.api_key)});
        return payload;
    }
};

}  // namespace

void register_provider_commands(CommandTable& table) {
    table.add_sync("get_setup_provider_catalog", [](CommandContext&) {
        return CommandReply::success(
            setup_provider_catalog_json(setup_catalog_presets(), get_config_path()));
    });

    table.add_async("validate_setup_provider", [](CommandContext& call) {
        // The payload is read outside the try block, so a malformed payload is not turned into a
        // failure reply here.
        const auto payload = call.record<ProviderValidationPayload>("payload");
        try {
            return CommandReply::success(
                validate_provider_connection(call.state(), payload.provider_type, payload.api_key,
                                             kProviderRequestTimeout)
                    .to_json());
        } catch (const ProviderError& e) {
            return CommandReply::failure(e.what());
        }
    });

    table.add_async("discover_setup_provider_models", [](CommandContext& call) {
        const auto payload = call.record<DiscoverProviderModelsPayload>("payload");
        try {
            // Each discovered model becomes an {id, name} object, in the order discovery returned.
            ordered_json models = ordered_json::array();
            for (const ModelPair& model : discover_provider_models(
                     call.state(), payload.provider_type, kProviderRequestTimeout)) {
                models.push_back(setup_provider_model_json(model));
            }
            return CommandReply::success(std::move(models));
        } catch (const ProviderError& e) {
            return CommandReply::failure(e.what());
        }
    });
}

}  // namespace veltrin
