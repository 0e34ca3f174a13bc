/*
 * Checks the rules that decide whether errors are recorded and whether they may be uploaded. Both
 * answers derive from two stored values, the user's choice and the cached region, read through a
 * key-value store that the tests can also write directly. The remaining tests cover the opt-out
 * note, the listeners told about a withdrawal, and replacing the store while the consent object
 * lives on.
 */
#include "Platform/MemoryKeyValueStore.h"
#include "TolvaneAccount/telemetry/ErrorTelemetryConsent.h"

#include <gtest/gtest.h>

#include <optional>

using tolvane::ErrorTelemetryConsent;

namespace {

// The store has to stay declared before the consent object, which is initialized from it.
struct ConsentFixture {
    std::shared_ptr<platform::MemoryKeyValueStore> store = std::make_shared<platform::MemoryKeyValueStore>();
    ErrorTelemetryConsent consent {store};
};

} // namespace

// An explicit choice wins over the region. Without one, an EU answer turns recording and upload
// off and a non-EU answer turns both on.
TEST(ErrorTelemetryConsentTest, ChoiceAndRegionDecideRecordingAndUpload)
{
    struct Case {
        std::optional<bool> choice;
        std::optional<bool> isEU;
        bool enabled;
        bool upload;
    };
    const Case cases[] = {
        {true, true, true, true},     {true, false, true, true},       {true, std::nullopt, true, true},
        {false, true, false, false},  {false, false, false, false},    {false, std::nullopt, false, false},
        {std::nullopt, true, false, false}, {std::nullopt, false, true, true},
        // Fresh install before the first region answer: record, but hold the batches back.
        {std::nullopt, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        // A new store for each row keeps an earlier choice or region from leaking in; values
        // missing from the row are never written. In the trace, -1 stands for a missing value.
        ConsentFixture f;
        if (c.choice)
            f.consent.setEnabled(*c.choice);
        if (c.isEU)
            f.consent.storeRegionAnswer(*c.isEU);
        SCOPED_TRACE(testing::Message() << "choice " << (c.choice ? int(*c.choice) : -1) << " eu "
                                        << (c.isEU ? int(*c.isEU) : -1));
        EXPECT_EQ(f.consent.isEnabled(), c.enabled);
        EXPECT_EQ(f.consent.mayUpload(), c.upload);
    }
}

TEST(ErrorTelemetryConsentTest, WrongTypedStoredValuesReadAsAbsent)
{
    ConsentFixture f;
    // All three values could be converted to bool by QVariant. Converting them would switch
    // recording off, set the region to EU and hide the note; instead the result equals that of a
    // fresh install.
    f.store->setValue(ErrorTelemetryConsent::Keys::enabled, QStringLiteral("false"));
    f.store->setValue(ErrorTelemetryConsent::Keys::resolvedIsEU, 1);
    f.store->setValue(ErrorTelemetryConsent::Keys::optOutShown, QStringLiteral("yes"));
    EXPECT_EQ(f.consent.storedChoice(), std::nullopt);
    EXPECT_EQ(f.consent.cachedIsEU(), std::nullopt);
    EXPECT_TRUE(f.consent.isEnabled());
    EXPECT_FALSE(f.consent.mayUpload());
    EXPECT_TRUE(f.consent.shouldShowOptOutNote());
}

TEST(ErrorTelemetryConsentTest, OptOutNoteShowsUntilMarkedForGood)
{
    ConsentFixture f;
    EXPECT_TRUE(f.consent.shouldShowOptOutNote());
    f.consent.markOptOutNoteShown();
    EXPECT_FALSE(f.consent.shouldShowOptOutNote());
    // Changing the choice in either direction does not bring the note back, since the mark is
    // stored under a key of its own.
    f.consent.setEnabled(true);
    f.consent.setEnabled(false);
    EXPECT_FALSE(f.consent.shouldShowOptOutNote());
    EXPECT_EQ(f.store->value(ErrorTelemetryConsent::Keys::optOutShown), QVariant(true));
    EXPECT_EQ(f.store->value(ErrorTelemetryConsent::Keys::euOptInShown), std::nullopt);
}

TEST(ErrorTelemetryConsentTest, OnlyASwitchOffTellsTheWithdrawalListeners)
{
    ConsentFixture f;
    int calls = 0;
    // Starts empty, so a later false can only have been read by the listener after the new choice
    // was stored.
    std::optional<bool> seenChoice;
    const int id = f.consent.addWithdrawalListener([&] {
        ++calls;
        seenChoice = f.consent.storedChoice(); // stored before the listeners run; no lock held
    });
    f.consent.setEnabled(true);
    EXPECT_EQ(calls, 0);
    f.consent.setEnabled(false);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenChoice, false);
    f.consent.removeWithdrawalListener(id);
    // Switching off again after the removal must leave the count at 1.
    f.consent.setEnabled(false);
    EXPECT_EQ(calls, 1);
}

TEST(ErrorTelemetryConsentTest, UseStoreSwitchesWhereValuesLive)
{
    ConsentFixture f;
    f.consent.setEnabled(false);
    auto other = std::make_shared<platform::MemoryKeyValueStore>();
    other->setValue(ErrorTelemetryConsent::Keys::resolvedIsEU, true);
    f.consent.useStore(other);
    EXPECT_EQ(f.consent.storedChoice(), std::nullopt);
    EXPECT_EQ(f.consent.cachedIsEU(), true);
    // Off because the new store says EU and holds no choice; the false written earlier stayed
    // behind in the first store.
    EXPECT_FALSE(f.consent.isEnabled());
}
