/*
 * Passes hand-made HttpFailure values to api_errors::throwMapped, without client or server, and
 * checks the exception that comes out. Failures that carry an answer are built by badResponse from
 * a status and a body; the others need only a kind and a text. The table catches everything as
 * ApiException and checks message, status and data, while a separate test checks which subclass
 * each status gives. The last tests call the fallback message and the text form of the exceptions
 * directly.
 */
#include "core/api/api_error_mapping.h"
#include "core/api/api_exception.h"
#include "core/api/expect_throws.h"
#include "support/test_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {
using testsupport::jsonValue;


// The failure's own text is the filler "http". No row of the table expects it, so when there is an
// answer the message has to come from the body or the status.
HttpFailure badResponse(int status, QJsonValue body) {
    ApiResponse response;
    response.statusCode = status;
    response.data = std::move(body);
    return HttpFailure(HttpFailure::Kind::BadResponse, "http", response);
}

}  // namespace

TEST(ApiErrorMapping, MessagesOfHttpFailuresFollowTheTable) {
    struct Case {
        const char *name;
        int status;
        QJsonValue body;
        QString message;
        // The code the exception reports, which can differ from the status received: both 503 rows
        // expect 500.
        std::optional<int> statusCode;
        // The rows with 400, 409 and 422 keep a body that was sent as data(); those with 401, 403,
        // 404 and 503 drop it even when it supplied the message.
        bool carriesBody;
    };
    // Undefined means that no body came, which is different from a body holding JSON null.
    const QJsonValue none(QJsonValue::Undefined);
    // In the first row the errors object beats the message. The blank entry under name is dropped,
    // price is accepted as a plain string instead of a list, and the two fields are joined by a
    // middle dot. A blank message falls through to Detail, whose text is trimmed. An object with
    // no known message key is printed as a whole, without quotes.
    const Case cases[] = {
        {"422 errors win over message", 422,
         jsonValue(R"({"message":"Datos inválidos","errors":{"name":["Requerido","  "],"price":"Debe ser positivo"}})"),
         QString::fromUtf8("name: Requerido \u00B7 price: Debe ser positivo"), 422, true},
        {"blank message, Detail used", 400, jsonValue(R"({"message":"   ","Detail":"  Falta el turno "})"),
         "Falta el turno", 400, true},
        {"no body", 400, none, "Error HTTP 400", 400, false},
        {"text with trailing blank", 409, QJsonValue(QStringLiteral("Conflicto de versión ")),
         "Conflicto de versión", 409, true},
        {"object without message keys", 409, jsonValue(R"({"code":7,"ok":false})"), "{code: 7, ok: false}", 409, true},
        {"errors that is not an object", 400, jsonValue(R"({"errors":"mal","message":"Revise"})"), "Revise", 400, true},
        {"503 with title", 503, jsonValue(R"({"title":"Mantenimiento"})"), "Mantenimiento", 500, false},
        {"503 empty", 503, none, "Error del servidor", 500, false},
        {"401 with message", 401, jsonValue(R"({"message":"Token inválido"})"), "Token inválido", 401, false},
        {"401 without text", 401, jsonValue(R"({"message":""})"), "No autorizado", 401, false},
        {"403", 403, none, "Acceso denegado", 403, false},
        {"404", 404, jsonValue(R"({"error":"No existe"})"), "No existe", 404, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = catchAs<ApiException>([&] { api_errors::throwMapped(badResponse(c.status, c.body)); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->message(), c.message);
        EXPECT_EQ(e->statusCode(), c.statusCode);
        EXPECT_EQ(e->data().has_value(), c.carriesBody);
    }
}

TEST(ApiErrorMapping, SubclassesByStatus) {
    // The empty braces make a JSON null body, so the type has to be chosen from the status alone.
    EXPECT_TRUE(catchAs<UnauthorizedException>([] { api_errors::throwMapped(badResponse(401, {})); }));
    EXPECT_TRUE(catchAs<ForbiddenException>([] { api_errors::throwMapped(badResponse(403, {})); }));
    EXPECT_TRUE(catchAs<NotFoundException>([] { api_errors::throwMapped(badResponse(404, {})); }));
    // 599 is the top of the 5xx range, so the mapping has to cover the range and not just the
    // familiar codes.
    EXPECT_TRUE(catchAs<ServerException>([] { api_errors::throwMapped(badResponse(599, {})); }));
}

TEST(ApiErrorMapping, TransportFailures) {
    using Kind = HttpFailure::Kind;
    // The three kinds of timeout become one exception with a fixed message. The failure's own text
    // "x" must not show, and there is no status because no answer came.
    for (auto kind : {Kind::ConnectTimeout, Kind::SendTimeout, Kind::ReceiveTimeout}) {
        const auto e = catchAs<TimeoutException>([&] { api_errors::throwMapped(HttpFailure(kind, "x")); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->message(), "Tiempo de espera agotado");
        EXPECT_FALSE(e->statusCode());
    }
    const auto network = catchAs<NetworkException>([] { api_errors::throwMapped(HttpFailure(Kind::ConnectionError, "x")); });
    ASSERT_TRUE(network);
    EXPECT_EQ(network->message(), "No se pudo conectar con el servidor");
    const auto cancelled = catchAs<ApiException>([] { api_errors::throwMapped(HttpFailure(Kind::Cancelled, "")); });
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->message(), "Error de red desconocido");
    // An Unknown failure keeps its own text, so a certificate problem stays visible to the user
    // instead of turning into the generic network message.
    const auto tls = catchAs<ApiException>(
        [] { api_errors::throwMapped(HttpFailure(Kind::Unknown, "The certificate is self-signed")); });
    ASSERT_TRUE(tls);
    EXPECT_EQ(tls->message(), "The certificate is self-signed");
}

TEST(ApiErrorMapping, FallbackMessage) {
    // Without a status the number is replaced by a question mark.
    EXPECT_EQ(api_errors::fallbackHttpMessage(std::nullopt, QJsonValue(QJsonValue::Undefined)), "Error HTTP ?");
    // A blank text body stays the message (nothing better is known).
    EXPECT_EQ(api_errors::fallbackHttpMessage(400, QJsonValue(QStringLiteral("  "))), "  ");
    // A proxy's HTML page is collapsed and capped.
    QString page = "<html>\n  <body>\n" + QString(1000, QLatin1Char('x')) + "</body></html>";
    // Line breaks and indentation shrink to single spaces, so the page starts on one line as
    // checked below, and its thousand-odd characters are cut to at most 300.
    const QString message = api_errors::fallbackHttpMessage(502, QJsonValue(page));
    EXPECT_LE(message.size(), 300);
    EXPECT_TRUE(message.startsWith("<html> <body> xxx")) << message.toStdString();
}

TEST(ApiErrorMapping, TextFormNamesStatusOrNull) {
    // The prefix is ApiException for the subclasses too, so only the number and the message tell
    // them apart in a log.
    EXPECT_EQ(NotFoundException().toString(), "ApiException(404): No encontrado");
    EXPECT_EQ(TimeoutException().toString(), "ApiException(null): Tiempo de espera agotado");
    // what() gives the same form as toString(), here with a caller's message in place of the
    // default. The comparison is by characters, as what() returns a C string.
    EXPECT_STREQ(ServerException("caído").what(), "ApiException(500): caído");
}
