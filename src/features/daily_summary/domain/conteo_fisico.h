#pragma once
// The physical product count of a daily reconciliation: the lines to count, and the valued result.
// Counted quantities always travel as a map from ConteoFisicoLine::rowKey to a double.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The id of a count assembled on this device from the local stock.
inline const QString kOfflineConteoFisicoId = QStringLiteral("__offline__");

struct ConteoFisicoLine {
    QString id;
    std::optional<QString> productId;
    QString productName = QStringLiteral("Producto");
    double expectedQuantity = 0;
    std::optional<double> unitPrice;

    // The trimmed product id when not empty, else the line id (untrimmed).
    QString rowKey() const;
    // The trimmed product id as a decimal integer; none when absent, empty or not an integer.
    std::optional<qint64> productIdAsInt() const;

    bool operator==(const ConteoFisicoLine &) const = default;

    static ConteoFisicoLine fromJson(const QJsonObject &json);
};

struct ConteoFisicoStartResult {
    QString conteoFisicoId;  // empty when the answer carried none
    QList<ConteoFisicoLine> lines;

    bool operator==(const ConteoFisicoStartResult &) const = default;

    static ConteoFisicoStartResult fromJson(const QJsonObject &json);
};

struct ConteoFisicoResumenLine {
    QString id;
    QString productName;
    double expectedQuantity = 0;
    double countedQuantity = 0;
    double differenceQuantity = 0;  // counted minus expected
    std::optional<double> valuedShortage;  // a positive amount
    std::optional<QString> productId;      // as ConteoFisicoLine reads it

    friend bool operator==(const ConteoFisicoResumenLine &a, const ConteoFisicoResumenLine &b) {
        return a.id == b.id && a.productName == b.productName && a.expectedQuantity == b.expectedQuantity &&
               a.countedQuantity == b.countedQuantity && a.differenceQuantity == b.differenceQuantity;
    }

    static ConteoFisicoResumenLine fromJson(const QJsonObject &json);
};

struct ConteoFisicoResumen {
    QList<ConteoFisicoResumenLine> lines;
    double totalSurplusValued = 0;
    double totalShortageValued = 0;
    double netValuedImpact = 0;
    std::optional<bool> cashBalanced;  // none when not reported

    bool operator==(const ConteoFisicoResumen &) const = default;

    // Throws JsonFormatError when an element of the line list is not an object.
    static ConteoFisicoResumen fromJson(const QJsonObject &json);
};

// True when the trimmed id is "__offline__".
bool conteoFisicoIdIsOfflineDraft(const QString &conteoFisicoId);

// Values the count on this device: a line without a counted quantity counts as expected.
ConteoFisicoResumen buildLocalPhysicalCountResumen(const QHash<QString, double> &countedByRowKey,
                                                   const QList<ConteoFisicoLine> &lines);
