// Payment methods: the point of sale's per-store list and the administration screen.
#include "api.h"
#include "domain.h"

namespace backoffice {

namespace {

// One text serves both an unusable id and an id that matches no live method of the organisation,
// so the caller gets the same answer in either case.
const std::string kNotFound = "Método de pago no encontrado.";

// methodFromRow reads these columns by position, so a column added, removed or moved here must be
// changed there too. The trailing space lets each query append its WHERE directly.
constexpr const char *kColumns = "SELECT id, organization_id, name, instrument_reference, linked_currency_id, "
                                 "linked_exchange_rate, sort_order, surcharge_percentage, is_active, created_at, "
                                 "modified_at FROM payment_methods ";

// Expects a statement already stepped onto a row selected with kColumns. The optional columns go
// through the opt helpers, so a null reference, currency or rate is read as absent.
json methodFromRow(const Stmt &r) {
    return json{{"id", r.i64(0)},
                {"organizationId", r.i64(1)},
                {"name", r.str(2)},
                {"instrumentReference", optText(r.optStr(3))},
                {"linkedCurrencyId", optId(r.optI64(4))},
                {"linkedExchangeRate", optNum(r.optDbl(5))},
                {"sortOrder", r.i64(6)},
                {"surchargePercentage", r.dbl(7)},
                {"isActive", r.i64(8) != 0},
                {"createdAt", r.str(9)},
                {"modifiedAt", r.str(10)}};
}

// Doubles as the ownership check: update and remove call it first, and their later statements by
// id alone rely on it having thrown for a method that is deleted or belongs to another
// organisation.
json methodJson(Env &env, int64_t id) {
    auto r = env.db.query(std::string(kColumns) + "WHERE id=? AND organization_id=? AND deleted_at IS NULL", id, env.org());
    if (!r.step()) throw notFound(kNotFound);
    return methodFromRow(r);
}

int64_t idFromQuery(const Ctx &ctx) {
    auto text = ctx.query("id");
    auto id = text ? parsePositiveId(trim(*text)) : std::nullopt;
    if (!id) throw notFound(kNotFound);
    return *id;
}

// Full account or card numbers must never be stored: only the last digits or a mask.
void checkReference(const std::string &reference) {
    // Length is tested before the digits. The digit limit then applies to the whole reference, not
    // to one run of it: 11 digits pass and 12 are refused, even when spaces split them into
    // groups.
    checkTextLength(reference, "instrumentReference", kMaxReferenceChars,
                    "La referencia no puede superar 120 caracteres.");
    // Digits of any script count: a full-width card number is still a card number.
    if (decimalDigitCount(reference) >= 12)
        throw ApiError(422, kInvalidData,
                       json{{"instrumentReference", json::array({"Usa solo los últimos dígitos o una máscara."})}});
}

constexpr size_t kNameMaxCharacters = 120;

// A surcharge is a percentage added on top of what is paid with the method: 0 to 100.
std::optional<double> readSurcharge(const json &body) {
    const auto surcharge = readNumber(body, "surchargePercentage", "El recargo debe ser un número.");
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well. An
    // absent surcharge passes through as no value: create turns it into 0 and update leaves the
    // stored one alone.
    if (surcharge && !(*surcharge >= 0 && *surcharge <= 100))
        throw invalidField("surchargePercentage", "El recargo debe estar entre 0 y 100 %.");
    return surcharge;
}

// The position in the lists: a whole number within reach, checked before it becomes an integer.
constexpr double kSortOrderMax = 1000000;

std::optional<int64_t> readSortOrder(const json &body) {
    const auto sortOrder = readNumber(body, "sortOrder", "El orden debe ser un número.");
    if (!sortOrder) return std::nullopt;
    // NaN would slip past the two comparisons, since both are false for it, hence the isfinite
    // test. Converting a double that does not fit into int64_t is undefined behaviour, so the cast
    // must stay after this check.
    if (!std::isfinite(*sortOrder) || *sortOrder < 0 || *sortOrder > kSortOrderMax)
        throw invalidField("sortOrder", "El orden debe estar entre 0 y 1000000.");
    return static_cast<int64_t>(*sortOrder);
}

// The name as it is stored: trimmed, its accents composed, so that it is stored as it reads.
void checkName(Env &env, const std::string &name, std::optional<int64_t> exceptId) {
    // Both callers trim before calling, so a name made of blanks arrives here empty and is refused
    // as missing.
    if (name.empty()) throw invalidField("name", "El nombre es obligatorio.");
    if (const auto refusal = nameRefusal(name)) throw invalidField("name", *refusal);
    // Characters, as the screen counts them, not bytes: "é" is one.
    if (utf8Length(name) > kNameMaxCharacters) throw invalidField("name", "El nombre es demasiado largo.");
    // Inactive methods still hold their names, while deleted ones release theirs for reuse.
    auto rows = env.db.query("SELECT id, name FROM payment_methods WHERE organization_id=? AND deleted_at IS NULL",
                             env.org());
    // Names are compared in their folded form, which is computed here and not in SQL, so the
    // organisation's live names are read one by one until a match is found.
    const std::string folded = foldName(name);
    // An update passes its own id, otherwise sending a method's unchanged name back would conflict
    // with itself. A create passes none, and the 0 used instead matches no positive id.
    while (rows.step())
        if (rows.i64(0) != exceptId.value_or(0) && foldName(rows.str(1)) == folded)
            throw conflict("Ya existe un método de pago con ese nombre.");
}

Reply byLocation(Ctx &ctx) {
    auto text = ctx.query("locationId");
    auto locationId = text ? parsePositiveId(trim(*text)) : std::nullopt;
    if (!locationId) throw notFound("Tienda no encontrada.");
    requireLocation(ctx, *locationId);
    // A method without rows in payment_method_locations is offered in every store; one with rows
    // is offered only in those. With rows for stores 3 and 5, it is missing from the list of store
    // 4.
    auto rows = ctx.db.query(std::string(kColumns) +
                                 "WHERE organization_id=? AND deleted_at IS NULL AND is_active=1 AND "
                                 "(NOT EXISTS (SELECT 1 FROM payment_method_locations l WHERE l.payment_method_id = payment_methods.id) "
                                 "OR EXISTS (SELECT 1 FROM payment_method_locations l WHERE l.payment_method_id = payment_methods.id "
                                 "AND l.location_id = ?)) ORDER BY sort_order, id",
                             ctx.org(), *locationId);
    json items = json::array();
    while (rows.step()) items.push_back(methodFromRow(rows));
    return ok(std::move(items));
}

Reply list(Ctx &ctx) {
    const Paging paging = readPaging(ctx, 100);
    // Uses the same conditions as the page query below, so the total agrees with the rows.
    // Inactive methods are included here, unlike in byLocation.
    const int64_t total = ctx.db.scalarI64("SELECT COUNT(*) FROM payment_methods WHERE organization_id=? AND "
                                           "deleted_at IS NULL",
                                           ctx.org())
                              .value_or(0);
    // The id breaks ties: methods created without a sort order all get 0, and without a second key
    // their order could differ between pages, repeating or skipping some.
    auto rows = ctx.db.query(std::string(kColumns) +
                                 "WHERE organization_id=? AND deleted_at IS NULL ORDER BY sort_order, id LIMIT ? OFFSET ?",
                             ctx.org(), paging.perPage, paging.offset());
    json items = json::array();
    while (rows.step()) items.push_back(methodFromRow(rows));
    return ok(pageJson(std::move(items), total, paging));
}

Reply create(Ctx &ctx) {
    const json &b = ctx.body();
    // A missing name becomes an empty one, which checkName refuses. Composing comes before the
    // check so that the length and duplicate tests see the text that will be stored.
    const std::string name = composeMarks(trim(readString(b, "name", "El nombre es obligatorio.").value_or("")));
    checkName(ctx, name, std::nullopt);
    const auto sortOrder = readSortOrder(b);
    auto reference = readString(b, "instrumentReference", "La referencia debe ser texto.");
    if (reference) {
        *reference = trim(*reference);
        // A blank reference is stored as null, the same as one that was never sent.
        if (reference->empty()) reference.reset();
        else checkReference(*reference);
    }
    const double surcharge = readSurcharge(b).value_or(0);
    // No store rows are written along with the method, so byLocation offers a new one in every
    // store. The linked currency and rate are not set here either.
    const int64_t id = ctx.db.insert(
        "INSERT INTO payment_methods (organization_id, name, instrument_reference, sort_order, surcharge_percentage, "
        "is_active, created_at, modified_at) VALUES (?,?,?,?,?,1,?,?)",
        ctx.org(), name, reference, sortOrder.value_or(0), surcharge, ctx.nowIso(), ctx.nowIso());
    return created(methodJson(ctx, id));
}

// A partial change: a field missing from the body keeps its stored value, so each one is held as
// an optional until the writes.
Reply update(Ctx &ctx) {
    const int64_t id = idFromQuery(ctx);
    methodJson(ctx, id);  // 404 when unknown
    const json &b = ctx.body();
    // Everything is checked before anything is written: a refused change leaves the method as it was.
    std::optional<std::string> name;
    if (auto given = readString(b, "name", "El nombre es obligatorio.")) {
        name = composeMarks(trim(*given));
        checkName(ctx, *name, id);
    }
    const auto active = readBool(b, "isActive", "isActive debe ser verdadero o falso.");
    std::optional<std::string> reference;
    if (auto given = readString(b, "instrumentReference", "La referencia debe ser texto.")) {
        // Three cases are kept apart: no value leaves the stored reference alone, an empty text
        // clears it to null further down, and other text is checked and replaces it.
        reference = trim(*given);
        if (!reference->empty()) checkReference(*reference);
    }
    const auto sortOrder = readSortOrder(b);
    const auto surcharge = readSurcharge(b);
    if (name) ctx.db.run("UPDATE payment_methods SET name=? WHERE id=?", *name, id);
    if (active) ctx.db.run("UPDATE payment_methods SET is_active=? WHERE id=?", *active, id);
    if (reference)
        ctx.db.run("UPDATE payment_methods SET instrument_reference=? WHERE id=?",
                   reference->empty() ? std::optional<std::string>() : reference, id);
    if (sortOrder) ctx.db.run("UPDATE payment_methods SET sort_order=? WHERE id=?", *sortOrder, id);
    if (surcharge) ctx.db.run("UPDATE payment_methods SET surcharge_percentage=? WHERE id=?", *surcharge, id);
    // Runs even when no field was given, so every accepted update moves the modification time.
    ctx.db.run("UPDATE payment_methods SET modified_at=? WHERE id=?", ctx.nowIso(), id);
    return ok(methodJson(ctx, id));
}

Reply remove(Ctx &ctx) {
    const int64_t id = idFromQuery(ctx);
    // Called for its exception only. Deleting the same method twice therefore answers not found
    // the second time.
    methodJson(ctx, id);
    // A single payment made with the method is enough to block its deletion. Such a method can
    // still be withdrawn from byLocation by an update that sets isActive to false.
    if (ctx.db.scalarI64("SELECT 1 FROM sale_order_payments WHERE payment_method_id=? LIMIT 1", id))
        throw conflict("No se puede eliminar: el método de pago está en uso en ventas.");
    // The row stays in the table and is only marked; the reads in these routes skip it through
    // deleted_at IS NULL.
    ctx.db.run("UPDATE payment_methods SET deleted_at=?, modified_at=? WHERE id=?", ctx.nowIso(), ctx.nowIso(), id);
    return ok(true);
}

}  // namespace

void registerPaymentMethodRoutes(Router &router) {
    // The tills' list names sale and shift permissions besides the payment method one, while each
    // administration route below names a single permission of its own.
    router.add("GET", "/payment-method/by-location", Access::Authenticated,
               {perm::PmRead, perm::SaleCreate, perm::ShiftView}, byLocation);
    router.add("GET", "/payment-method", Access::Authenticated, {perm::PmRead}, list);
    router.add("GET", "/payment-method/id", Access::Authenticated, {perm::PmRead},
               [](Ctx &ctx) { return ok(methodJson(ctx, idFromQuery(ctx))); });
    router.add("POST", "/payment-method", Access::Authenticated, {perm::PmCreate}, create, true, true);
    router.add("PUT", "/payment-method", Access::Authenticated, {perm::PmUpdate}, update, true, true);
    router.add("DELETE", "/payment-method", Access::Authenticated, {perm::PmDelete}, remove, true, true);
}

}  // namespace backoffice
