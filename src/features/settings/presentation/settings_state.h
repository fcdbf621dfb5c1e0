/*
 * Holds everything the settings screen shows as one value: the loaded data, a loading flag for
 * each load, and one error shared by all. The holder does not edit it in place; it asks copyWith
 * for a changed copy, naming only the fields that differ.
 */
#pragma once
#include "features/settings/domain/currency_model.h"
#include "features/settings/domain/grouped_settings.h"
#include "features/settings/domain/my_subscription.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct SettingsState {
    // Shared and compared by identity: each load is a new value even when its content repeats.
    std::shared_ptr<const GroupedSettings> settings;
    std::optional<MySubscription> subscription;
    QList<CurrencyModel> currencies;
    bool isLoadingSettings = false;
    bool isLoadingSubscription = false;
    bool isLoadingCurrencies = false;
    bool isSaving = false;
    std::optional<QString> error;

    // Uses each member's own comparison: settings by pointer, the subscription by plan and status,
    // currencies by id and order. Two lists with the same ids in the same order are therefore
    // equal even when a name differs.
    bool operator==(const SettingsState &) const = default;

    // Fields left unset keep their value.
    struct Changes {
        // The outer optional says whether to change the field, so a null pointer can be set on
        // purpose.
        std::optional<std::shared_ptr<const GroupedSettings>> settings{};
        std::optional<MySubscription> subscription{};
        std::optional<QList<CurrencyModel>> currencies{};
        std::optional<bool> isLoadingSettings{};
        std::optional<bool> isLoadingSubscription{};
        std::optional<bool> isLoadingCurrencies{};
        std::optional<bool> isSaving{};
        std::optional<QString> error{};
    };
    // With `clearError` the error becomes none; otherwise a given error replaces the old one.
    SettingsState copyWith(const Changes &changes, bool clearError = false) const {
        SettingsState next = *this;
        if (changes.settings) next.settings = *changes.settings;
        // Here none means "keep", so a subscription once loaded can be replaced but not removed
        // through copyWith.
        if (changes.subscription) next.subscription = changes.subscription;
        if (changes.currencies) next.currencies = *changes.currencies;
        if (changes.isLoadingSettings) next.isLoadingSettings = *changes.isLoadingSettings;
        if (changes.isLoadingSubscription) next.isLoadingSubscription = *changes.isLoadingSubscription;
        if (changes.isLoadingCurrencies) next.isLoadingCurrencies = *changes.isLoadingCurrencies;
        if (changes.isSaving) next.isSaving = *changes.isSaving;
        // Clearing wins over an error given in the same call. With neither, the old error stays,
        // even when a load succeeds.
        if (clearError) next.error.reset();
        else if (changes.error) next.error = changes.error;
        return next;
    }
};
