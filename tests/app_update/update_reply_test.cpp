/*
 * Pins down how an update server's reply is read, which page addresses may be opened and how a
 * version is put into the message. parseUpdateReply() turns raw bytes into key and value pairs;
 * downloadPageUrl() and newVersionMessage() are then checked on their own with plain strings. Each
 * grammar row compares the whole map, so an unexpected extra key fails as well as a missing one.
 */
#include "app/update/update_reply.h"

#include <QUrl>
#include <gtest/gtest.h>

TEST(UpdateReply, Grammar)
{
    struct Case
    {
        const char *name;
        QByteArray body;
        UpdateReplyMap expected;
    };
    // The length is given because the array holds a NUL: 25 bytes, the NUL and 22 more make 48.
    // Without it the constructor would stop at the NUL and the row would prove nothing.
    const QByteArray nul("UPDATES YES URL http://a/\0UPDATES YES VERSION 9\n", 48);
    // After "UPDATES YES " a line is split at single spaces and its words taken in pairs, an odd
    // last word being dropped. With two spaces after URL the words are "URL", "" and the address,
    // so URL gets the empty value and the address is left over. A later pair replaces an earlier
    // one with the same key, within a line or across lines.
    const Case cases[] = {
        {"empty body", "", {}},
        {"no update line", "hello world\nUPDATES\n", {}},
        {"one line", "UPDATES YES URL https://example.org/get VERSION 2.1\n",
         {{"URL", "https://example.org/get"}, {"VERSION", "2.1"}}},
        {"lower case", "updates yes URL https://x/\n", {}},
        {"tab after UPDATES", "UPDATES\tYES URL https://x/\n", {}},
        {"two spaces after UPDATES", "UPDATES  YES URL https://x/\n", {}},
        {"space before UPDATES", " UPDATES YES URL https://x/\n", {}},
        {"unpaired last word dropped", "UPDATES YES URL https://x/ VERSION", {{"URL", "https://x/"}}},
        {"three words", "UPDATES YES URL", {}},
        {"empty value, address unpaired", "UPDATES YES URL  https://x/", {{"URL", ""}}},
        {"CR LF lines", "UPDATES YES VERSION 3\r\nUPDATES YES URL https://x/dl\r\n",
         {{"VERSION", "3"}, {"URL", "https://x/dl"}}},
        {"CR LF last line without its LF", "UPDATES YES URL https://x/dl\r", {{"URL", "https://x/dl"}}},
        {"one CR taken off, a second kept", "UPDATES YES URL https://x/dl\r\r\n", {{"URL", "https://x/dl\r"}}},
        {"CR inside a line is a character", "UPDATES YES URL a\rb VERSION 3\n", {{"URL", "a\rb"}, {"VERSION", "3"}}},
        {"CR alone ends no line", "UPDATES YES URL https://x/\rUPDATES YES VERSION 3",
         {{"URL", "https://x/\rUPDATES"}, {"YES", "VERSION"}}},
        {"CR before the words' space", "UPDATES\r YES URL https://x/\n", {}},
        {"last line wins", "UPDATES YES URL https://one/\nUPDATES YES URL https://two/\n", {{"URL", "https://two/"}}},
        {"same key twice in a line", "UPDATES YES URL https://one/ URL https://two/", {{"URL", "https://two/"}}},
        {"non-YES line keeps earlier pairs", "UPDATES YES URL https://x/\nUPDATES NO URL https://y/\n",
         {{"URL", "https://x/"}}},
        {"NUL ends the text", nul, {{"URL", "http://a/"}}},
        {"VERSION only", "UPDATES YES VERSION 4.0", {{"VERSION", "4.0"}}},
        {"UTF-8 and other keys", "x\nUPDATES YES VERSION \xc3\xa9t\xc3\xa9 NOTE n", {{"VERSION", "\u00e9t\u00e9"}, {"NOTE", "n"}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseUpdateReply(c.body), c.expected) << c.name;
}

TEST(UpdateReply, OnlyWebPagesAreOpened)
{
    struct Case
    {
        const char *value;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.org/download?v=2", true}, {"http://example.org/", true}, {"HtTpS://example.org/", true},
        {"ftp://example.org/file", false},         {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
        {"/relative/path", false},                  {"", false},                   {"x", false},
    };
    for (const Case &c : cases) {
        // A refused address comes back as an empty QUrl. The scheme decides, in either letter
        // case, and relative addresses have none.
        const QUrl url = downloadPageUrl(QString::fromUtf8(c.value));
        EXPECT_EQ(!url.isEmpty(), c.opened) << c.value;
        if (c.opened) {
            // Both sides are QUrl, since parsing lowers the scheme's case and a text comparison
            // would fail for "HtTpS".
            EXPECT_EQ(url, QUrl(QString::fromUtf8(c.value))) << c.value;
        }
    }
}

// The message is rich text: its own <b> must survive while markup in the version is shown as
// characters.
TEST(UpdateReply, VersionIsEscapedInTheMessage)
{
    EXPECT_EQ(newVersionMessage("2.1"), "Ombrelix update (<b>2.1</b>) available.");
    EXPECT_EQ(newVersionMessage(""), "Ombrelix update (<b></b>) available.");
    EXPECT_EQ(newVersionMessage("<img src=x>&"), "Ombrelix update (<b>&lt;img src=x&gt;&amp;</b>) available.");
}
