/*
 * Parses toast descriptions from control lines into SimToast values and reports the simulated
 * notification listener's counters as JSON. toast_from_json and logo_from validate each member and
 * return the first error. The handlers registered by add_notification_controls share one
 * SimNotifications, and each one answers toast_state_json on success, so a test sees the counters
 * right after every step.
 */
#include "shell/headless/notification_controls.hpp"

#include <limits>
#include <string>
#include <vector>

namespace tavrel::shell::headless {

namespace {

using platform::AccessStatus;
using platform::ImageStream;
using platform::sim::SimNotifications;
using platform::sim::SimToast;

// Unlike media art, a logo with no data or with non-text data is an error; only a logo that is
// absent or null as a whole means none.
Result<std::optional<ImageStream>> logo_from(const Json* logo) {
    if (!logo || logo->is_null()) return std::optional<ImageStream>();
    if (!logo->is_object()) return error("logo must be an object or null");
    const Json* data = member(*logo, "data");
    if (!data || !data->is_string()) return error("logo data must be base64 text");
    auto bytes = decode_base64(data->get<std::string>());
    if (!bytes) return Error{bytes.error()};
    // type begins as an empty text: an absent type stays empty, and null makes it none.
    ImageStream stream{std::move(*bytes), std::string()};
    if (const Json* type = member(*logo, "type")) {
        if (type->is_null())
            stream.content_type.reset();
        else if (type->is_string())
            stream.content_type = type->get<std::string>();
        else
            return error("logo type must be a text or null");
    }
    return std::optional<ImageStream>(std::move(stream));
}

// A failed access read is reported as "error"; a status outside the three cases falls through to
// the same text.
std::string_view access_name(const Result<AccessStatus>& status) {
    if (!status) return "error";
    switch (*status) {
        case AccessStatus::allowed: return "allowed";
        case AccessStatus::denied: return "denied";
        case AccessStatus::unspecified: return "unspecified";
    }
    return "error";
}

}  // namespace

Result<SimToast> toast_from_json(const Json& t) {
    if (!t.is_object()) return error("a toast must be an object");
    SimToast toast;
    const Json* id = member(t, "id");
    // id is required and must fit in 32 bits: 4294967295 is accepted, 4294967296 is refused.
    if (!id || !id->is_number_unsigned() || id->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
        return error("id must be a 32-bit unsigned number");
    toast.id = static_cast<uint32_t>(id->get<uint64_t>());
    if (const Json* reads = member(t, "idReads")) {
        // Capped at one million so the cast to int stays in range.
        if (!reads->is_number_unsigned() || reads->get<uint64_t>() > 1'000'000) return error("idReads must be a count");
        toast.id_reads = static_cast<int>(reads->get<uint64_t>());
    }
    // An absent app keeps SimToast's default, while null removes the application information.
    if (const Json* app = member(t, "app")) {
        if (app->is_null())
            toast.app.reset();
        else if (app->is_string())
            toast.app = app->get<std::string>();
        else
            return error("app must be a text or null");
    }
    if (const Json* texts = member(t, "texts")) {
        if (texts->is_null()) {
            toast.texts.reset();
        } else if (texts->is_array()) {
            // Null elements are kept in place as empty optionals, so each text keeps its position
            // from the input.
            std::vector<std::optional<std::string>> list;
            for (const Json& e : *texts) {
                if (e.is_null())
                    list.emplace_back(std::nullopt);
                else if (e.is_string())
                    list.emplace_back(e.get<std::string>());
                else
                    return error("texts must hold texts or null");
            }
            toast.texts = std::move(list);
        } else {
            return error("texts must be a list or null");
        }
    }
    // Unlike the members above, the logo is always assigned: an absent logo member gives no logo
    // rather than leaving a default.
    auto logo = logo_from(member(t, "logo"));
    if (!logo) return Error{logo.error()};
    toast.logo = std::move(*logo);
    return toast;
}

// logoReads becomes an object keyed by application text, holding each application's read count.
Json toast_state_json(const SimNotifications& sim) {
    Json reads = Json::object();
    for (const auto& [app, n] : sim.logo_reads()) reads[app] = n;
    return Json{{"access", access_name(sim.access())},
                {"requests", sim.access_requests()},
                {"listed", sim.listed().size()},
                {"reads", sim.list_reads()},
                {"logoReads", std::move(reads)}};
}

void add_notification_controls(ControlRegistry& registry, std::shared_ptr<SimNotifications> sim) {
    registry.add("toasts", [sim](const Json& args) -> Result<Json> {
        const Json* list = member(args, "toasts");
        // Every toast is parsed before set_toasts, so one bad toast leaves the listed toasts as
        // they were; an empty list is accepted.
        if (!list || !list->is_array()) return error("toasts must be a list of toasts");
        std::vector<SimToast> toasts;
        for (const Json& t : *list) {
            auto toast = toast_from_json(t);
            if (!toast) return Error{toast.error()};
            toasts.push_back(std::move(*toast));
        }
        sim->set_toasts(std::move(toasts));
        return toast_state_json(*sim);
    });

    registry.add("toast", [sim](const Json& args) -> Result<Json> {
        auto toast = toast_from_json(args);
        if (!toast) return Error{toast.error()};
        // Appended after the toasts already listed.
        sim->add_toast(std::move(*toast));
        return toast_state_json(*sim);
    });

    registry.add("toast-access", [sim](const Json& args) -> Result<Json> {
        const Json* status = member(args, "status");
        // status must be present; a null status is the only way to make the access read fail.
        if (!status) return error("status must be allowed, denied, unspecified or null");
        if (status->is_null()) {
            const Json* e = member(args, "error");
            // A missing or non-text error falls back to a fixed message.
            sim->set_access(error(e && e->is_string() ? e->get<std::string>() : "the access state cannot be read"));
        } else if (*status == "allowed") {
            sim->set_access(AccessStatus::allowed);
        } else if (*status == "denied") {
            sim->set_access(AccessStatus::denied);
        } else if (*status == "unspecified") {
            sim->set_access(AccessStatus::unspecified);
        } else {
            return error("status must be allowed, denied, unspecified or null");
        }
        return toast_state_json(*sim);
    });

    registry.add("toast-fail", [sim](const Json& args) -> Result<Json> {
        const Json* call = member(args, "call");
        const Json* e = member(args, "error");
        // error is validated before call, so a bad error is reported even when call is also bad.
        if (e && !e->is_null() && !e->is_string()) return error("error must be a text or null");
        std::optional<std::string> text;
        if (e && e->is_string()) text = e->get<std::string>();
        // A null or absent error leaves text empty, so the fail call receives nullopt.
        if (call && *call == "current")
            sim->fail_current(std::move(text));
        else if (call && *call == "list")
            sim->fail_toasts(std::move(text));
        else
            return error("call must be current or list");
        return toast_state_json(*sim);
    });

    registry.add("toast-state", [sim](const Json&) -> Result<Json> { return toast_state_json(*sim); });
}

}  // namespace tavrel::shell::headless
