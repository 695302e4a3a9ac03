#pragma once

// The catalogue's entries by name, in the order of every language's text resource: each is
// the entry's index there (0 to 24), and TxtLoader::getString takes it as it stands.
// Entries with arguments are printf formats for formatText; the comment says with what.
enum CatalogueEntry : int
{
    emptyEntry = 0,       // 0: never shown
    productFamily,        // 1: the device name while the package is not valid
    modelName,            // 2: the device name with a valid package
    updaterTitle,         // 3: the main window's title
    okCaption,            // 4
    startCaption,         // 5
    cancelCaption,        // 6
    closeCaption,         // 7
    languageHeading,      // 8
    languagePrompt,       // 9
    packageErrorText,     // 10
    notConnectedText,     // 11: never shown
    readyHeading,         // 12: device name
    currentVersionLine,   // 13: major, two-digit minor
    updateVersionLine,    // 14: major, two-digit minor
    updatingHeading,      // 15: device name
    updatingPrompt,       // 16
    updateDoneText,       // 17: device name
    failureHeading,       // 18
    notUpdatedText,       // 19: never shown
    notFoundHeading,      // 20: device name
    connectionStep1,      // 21: device name
    connectionStep2,      // 22: device name and the two button names, in the language's order
    connectionStep3,      // 23
    updateModeStep,       // 24: device name and the two button names, in the language's order
};

static_assert (updateModeStep == 24, "the entries follow the text resources' order");

constexpr int catalogueEntryCount = updateModeStep + 1;
