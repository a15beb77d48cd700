#include "StateCodec.h"
#include <cstring>
#include "Parameters/AudioValueTreeState.h"

namespace
{
    const juce::Identifier nameAttribute { "name" };
    const juce::Identifier programAttribute { "program" };
    const juce::Identifier modifiedAttribute { "modified" };
    const juce::Identifier modeAttribute { "mode" };
}

juce::MemoryBlock StateCodec::write (const juce::ValueTree& parameters, const Program& program, const Pedal& pedal)
{
    auto xml = parameters.createXml();

    auto* preset = xml->createNewChildElement (ID::PRESET.toString());
    preset->setAttribute (nameAttribute, program.name);
    preset->setAttribute (programAttribute, program.number);
    preset->setAttribute (modifiedAttribute, program.modified ? 1 : 0);

    if (pedal.name.isNotEmpty())
    {
        auto* element = xml->createNewChildElement (ID::DEVICE.toString());
        element->setAttribute (nameAttribute, pedal.name);

        if (pedal.control)
            element->setAttribute (modeAttribute, "control");
    }

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    return blob;
}

bool StateCodec::isStrictUtf8 (const std::string& text)
{
    const auto* p = reinterpret_cast<const unsigned char*> (text.data());
    const auto* end = p + text.size();

    while (p < end)
    {
        const unsigned c = *p++;
        int extra = 0;
        unsigned value = 0, minimum = 0;

        if (c < 0x80)
        {
            continue;
        }
        // clang-format off
        else if ((c & 0xE0) == 0xC0) { extra = 1; value = c & 0x1F; minimum = 0x80; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; value = c & 0x0F; minimum = 0x800; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; value = c & 0x07; minimum = 0x10000; }
        else                         { return false; }
        // clang-format on

        if (end - p < extra)
            return false;

        for (int i = 0; i < extra; ++i)
        {
            if ((p[i] & 0xC0) != 0x80)
                return false;

            value = (value << 6) | (p[i] & 0x3F);
        }

        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;

        p += extra;
    }

    return true;
}

namespace
{
    /** Whether the '&' at i starts a whole reference: "&name;", "&#digits;" or "&#xhex;". */
    bool isWholeReference (const std::string& text, size_t i)
    {
        constexpr size_t longest = 32;   // "&quot;", "&#x10FFFF;": ours are a few characters
        auto is = [] (char c, const char* set) { return c != 0 && std::strchr (set, c) != nullptr; };
        const char* allowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        size_t k = i + 1;

        if (k < text.size() && text[k] == '#')
        {
            ++k;
            allowed = "0123456789";

            if (k < text.size() && (text[k] == 'x' || text[k] == 'X'))
            {
                ++k;
                allowed = "0123456789abcdefABCDEF";
            }
        }

        const auto first = k;

        while (k < text.size() && k - i < longest && is (text[k], allowed))
            ++k;

        return k > first && k < text.size() && text[k] == ';';
    }
}

std::string StateCodec::cleanStateText (const std::string& text)
{
    // A state of ours is a few KiB of plain elements and attributes. What the framework's XML
    // reader must never see: a document type (its entities expand without bound), deep nesting
    // (it recurses per element) and processing instructions (it loops on one followed by text
    // inside an element; they carry nothing for us) and an unfinished reference (it reads past
    // the text's end). One pass over the text, never back.
    if (text.size() > maxStateBytes)
        return {};

    std::string cleaned;
    cleaned.reserve (text.size());
    int depth = 0;
    size_t i = 0;

    while (i < text.size())
    {
        // An unfinished reference at the text's end sent the framework's reader past the end of
        // its string: every '&' must start a whole one, as in what we write.
        if (text[i] == '&' && ! isWholeReference (text, i))
            return {};

        if (text[i] != '<')
        {
            cleaned += text[i++];
            continue;
        }

        if (text.compare (i, 2, "<!") == 0)
            return {};   // a document type, a comment or a CDATA section: never in our state

        if (text.compare (i, 2, "<?") == 0)
        {
            const auto end = text.find ("?>", i + 2);

            if (end == std::string::npos)
                return {};

            // The declaration (first, before any element) stays; every other instruction goes.
            if (cleaned.find_first_not_of (" \t\r\n") == std::string::npos)
                cleaned.append (text, i, end + 2 - i);

            i = end + 2;
            continue;
        }

        // A tag: to its '>' outside quoted attribute values.
        char quote = 0;
        auto end = i + 1;

        for (; end < text.size(); ++end)
        {
            if (text[end] == '<')
                return {};   // never inside a tag, not even in a value (it is written "&lt;")

            if (text[end] == '&' && ! isWholeReference (text, end))
                return {};

            if (quote != 0)
                quote = text[end] == quote ? '\0' : quote;
            else if (text[end] == '"' || text[end] == '\'')
                quote = text[end];
            else if (text[end] == '>')
                break;
        }

        if (end >= text.size())
            return {};

        if (text[i + 1] == '/')
            --depth;
        else if (text[end - 1] != '/' && ++depth > maxStateDepth)
            return {};

        cleaned.append (text, i, end + 1 - i);
        i = end + 1;
    }

    return cleaned;
}

std::unique_ptr<juce::XmlElement> StateCodec::readXml (const juce::MemoryBlock& blob)
{
    const auto* bytes = static_cast<const char*> (blob.getData());
    const auto size = blob.getSize();

    if (size <= 8 || juce::ByteOrder::littleEndianInt (bytes) != magic)
        return nullptr;

    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);

    if (length == 0)
        return nullptr;

    // The text ends at its length, the blob's end or its first zero byte, whichever comes first.
    std::string utf8 (bytes + 8, juce::jmin ((size_t) length, size - 8));
    utf8.resize (std::strlen (utf8.c_str()));

    // Text that is not strictly UTF-8 is not a state of ours (and must not reach juce::String,
    // which trusts its encoding).
    if (! isStrictUtf8 (utf8))
        return nullptr;

    const auto cleaned = cleanStateText (utf8);

    if (cleaned.empty())
        return nullptr;

    const juce::String text (juce::CharPointer_UTF8 (cleaned.c_str()));
    auto xml = juce::parseXML (text);

    // A state holds no text; value trees cannot take it.
    std::function<void (juce::XmlElement&)> dropText = [&dropText] (juce::XmlElement& e)
    {
        e.deleteAllTextElements();

        for (auto* child : e.getChildIterator())
            dropText (*child);
    };

    if (xml != nullptr)
        dropText (*xml);

    return xml;
}

bool StateCodec::isOurs (const juce::XmlElement& xml)
{
    return xml.getTagName().equalsIgnoreCase ("Thornvale");
}

StateCodec::Restored StateCodec::read (const juce::XmlElement& xml)
{
    const auto tree = juce::ValueTree::fromXml (xml);
    Restored restored;
    auto* saved = new juce::DynamicObject();
    restored.values = juce::var (saved);

    // A value without an id names nothing this version knows (and an empty name is no identifier).
    for (const auto& child : tree)
        if (const auto id = child.getProperty (ID::id).toString(); child.hasType (ID::PARAM) && id.isNotEmpty())
            saved->setProperty (id, child.getProperty (ID::value));

    if (const auto element = tree.getChildWithName (ID::PRESET); element.isValid())
    {
        restored.hasProgram = true;
        restored.program.number = element.getProperty (programAttribute);
        restored.program.name = element.getProperty (nameAttribute).toString();
        restored.program.modified = element.getProperty (modifiedAttribute);
    }

    if (const auto element = tree.getChildWithName (ID::DEVICE); element.isValid())
    {
        restored.hasPedal = true;
        restored.pedal.name = element.getProperty (nameAttribute).toString();
        restored.pedal.control = element.getProperty (modeAttribute).toString() == "control";
    }

    return restored;
}

//==============================================================================
juce::uint32 StateCodec::setPendingRestore (const juce::MemoryBlock& blob)
{
    auto xml = readXml (blob);

    if (xml == nullptr || ! isOurs (*xml))
        return 0;

    const juce::ScopedLock sl (pendingLock);
    pendingRestore = blob;
    return ++pendingNumber;
}

void StateCodec::pendingRestoreApplied (juce::uint32 number)
{
    const juce::ScopedLock sl (pendingLock);

    if (number != 0 && number == pendingNumber)
        pendingRestore.reset();
}

bool StateCodec::getPendingRestore (juce::MemoryBlock& destination) const
{
    const juce::ScopedLock sl (pendingLock);

    if (pendingRestore.isEmpty())
        return false;

    destination = pendingRestore;
    return true;
}

bool StateCodec::isRestorePending() const
{
    const juce::ScopedLock sl (pendingLock);
    return ! pendingRestore.isEmpty();
}
