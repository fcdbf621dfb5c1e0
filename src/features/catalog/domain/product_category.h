#pragma once
#include <QString>

// A product category, derived from the products that name it; both fields are non-empty.
struct ProductCategory {
    QString id;
    QString name;

    friend bool operator==(const ProductCategory &, const ProductCategory &) = default;
};
