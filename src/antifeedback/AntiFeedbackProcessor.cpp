/*
 * Wraps FeedbackSuppressor as a mono plugin instance with eight host parameters, a JSON state and
 * a message-thread request API. The message thread never touches the core: requests to keep, clear
 * or restore notches set flags under requestLock, and processBlock applies changed settings, then
 * picks the flags up through a try-lock and copies the core's notch records and spectrum back into
 * display copies under that lock. Editors and state saving read those copies; when no block has
 * run for 300 ms the request methods edit the copies themselves. processBlock does nothing until
 * prepareToPlay has created the core.
 */
#include "antifeedback/AntiFeedbackProcessor.h"

#include "antifeedback/AntiFeedbackPlugin.h"
#include "platform/JsonParse.h"

#include <atomic>
#include <cmath>

namespace talvor
{
namespace
{
/** Rounds to the nearest integer, halves to the even neighbour. */
double roundHalfEven (double x) noexcept
{
    // std::round sends halves away from zero, so exact halves are redone by halving, rounding and
    // doubling: 2.5 gives 2*round(1.25)=2, 3.5 gives 2*round(1.75)=4, -2.5 gives -2.
    const double r = std::round (x);
    if (std::abs (x - std::trunc (x)) == 0.5)
        return 2.0 * std::round (x / 2.0);
    return r;
}

juce::String integerText (float v)
{
    // Feeds the parameter text functions, so 49.5 shows as "50" and 48.5 as "48".
    return juce::String ((juce::int64) roundHalfEven ((double) v));
}

/** A JSON value that is a finite number (integer, 64-bit integer, bool or floating). */
bool readFiniteNumber (const juce::var& v, double& out)
{
    // Strings, arrays, objects and void are refused; a bool reads as 0 or 1.
    if (! (v.isInt() || v.isInt64() || v.isBool() || v.isDouble()))
        return false;
    const double d = (double) v;
    // Infinity and NaN are refused, so no later clamp or cast sees them.
    if (! std::isfinite (d))
        return false;
    out = d;
    return true;
}

/** The framework's JSON parser recurses without limit; a state nests three levels deep,
    so anything nested far deeper is refused before it is parsed. */
bool nestingWithinLimit (const juce::String& text, int limit)
{
    int depth = 0;
    bool inString = false, escaped = false;
    // One pass over the text, counting brackets only outside string literals, so a bracket inside
    // a name does not count.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (inString)
        {
            // A backslash escapes exactly the next character, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            // Refuses as soon as the open depth passes the limit; e.g. 33 nested brackets fail
            // with a limit of 32.
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

// Allows far more than the three levels a saved state uses while bounding the parser's recursion.
constexpr int maxStateNesting = 32;

/** Round-robin analysis phases: instances created one after another analyse in different
    64-sample blocks of the hop, so a full session does not run all its analysis frames in
    the same audio callback. */
int nextAnalysisPhase()
{
    // Shared by every instance in the process; the relaxed increment still gives each caller a
    // distinct count, so phases go 0, 1, 2… and wrap to 0 after numAnalysisPhases.
    static std::atomic<unsigned int> counter { 0 };
    return (int) (counter.fetch_add (1, std::memory_order_relaxed) % (unsigned int) FeedbackSuppressor::numAnalysisPhases);
}
// A last-block time older than this, or none at all, makes the request methods treat audio as
// stopped.
constexpr juce::uint32 idleAfterMillis = 300;
// Version given to every parameter ID this processor creates.
constexpr int parameterVersion = 1;

/** The number at the start of texts such as "50%", "12 dB", "Q 20" or "20 s". */
float leadingNumber (const juce::String& text)
{
    // Strips leading "Q", "q" and spaces, then parses the leading number: "Q 20" gives 20, "12 dB"
    // gives 12.
    return text.trimCharactersAtStart ("Qq ").trim().getFloatValue();
}

/** A float parameter stepped on its range (whole units here), which tells hosts its
    number of steps as the ranged parameters do. */
class SteppedFloatParameter : public juce::AudioParameterFloat
{
public:
    SteppedFloatParameter (const char* id, const char* name, juce::NormalisableRange<float> range, float defaultValue,
                           const juce::AudioParameterFloatAttributes& attributes)
        : juce::AudioParameterFloat (juce::ParameterID (id, parameterVersion), name, range, defaultValue, attributes)
    {
    }

    // Reports the ranged count, e.g. 101 for 0..100 in steps of 1, rather than the float
    // parameter's own.
    int getNumSteps() const override { return juce::RangedAudioParameter::getNumSteps(); }
};

/** A value snapped to the parameter's steps, so that writing an unchanged setting does
    not notify the host. */
float snapped (const juce::RangedAudioParameter& p, double value)
{
    // e.g. a sensitivity of 0.503 becomes 50.3 and snaps to 50, which equals a stored 50 and so
    // sends nothing.
    return p.getNormalisableRange().snapToLegalValue ((float) value);
}

// A plain function pointer in an atomic, shared by every instance; null selects the generic
// editor.
std::atomic<AntiFeedbackProcessor::EditorFactory> editorFactory { nullptr };   // message thread
} // namespace

//==============================================================================
AntiFeedbackProcessor::AntiFeedbackProcessor()
    : juce::AudioPluginInstance (BusesProperties()
                                     .withInput ("Input", juce::AudioChannelSet::mono(), true)
                                     .withOutput ("Output", juce::AudioChannelSet::mono(), true)),
      analysisPhase (nextAnalysisPhase())
{
    // addHostedParameter takes ownership, so the raw pointer is kept for typed access; parameters
    // get host indices in the order they are added.
    auto add = [this] (auto p)
    {
        auto* raw = p.get();
        addHostedParameter (std::move (p));
        return raw;
    };
    // Float parameters show their value through the given text function and parse back only the
    // leading number, so typed units are ignored.
    auto floatAttributes = [] (const char* label, juce::String (*text) (float))
    {
        return juce::AudioParameterFloatAttributes()
            .withLabel (label)
            .withStringFromValueFunction ([text] (float v, int) { return text (v); })
            .withValueFromStringFunction ([] (const juce::String& t) { return leadingNumber (t); });
    };

    modeParam = add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID ("mode", parameterVersion), "Mode", juce::StringArray { "Live", "Setup", "Locked" }, 0,
        juce::AudioParameterChoiceAttributes().withValueFromStringFunction ([] (const juce::String& t)
        {
            // Names match ignoring case; anything else is read as an index, e.g. "2" selects
            // Locked.
            const int index = juce::StringArray { "Live", "Setup", "Locked" }.indexOf (t.trim(), true);
            return index >= 0 ? index : t.getIntValue();
        })));
    sensitivityParam = add (std::make_unique<SteppedFloatParameter> (
        "sensitivity", "Sensitivity", juce::NormalisableRange<float> (0.0f, 100.0f, 1.0f), 50.0f,
        floatAttributes ("%", [] (float v) { return integerText (v) + "%"; })));
    maxDepthParam = add (std::make_unique<SteppedFloatParameter> (
        "maxDepth", "Max Depth", juce::NormalisableRange<float> (3.0f, 24.0f, 1.0f), 12.0f,
        floatAttributes ("dB", [] (float v) { return integerText (v) + " dB"; })));
    widthParam = add (std::make_unique<SteppedFloatParameter> (
        "width", "Filter Q", juce::NormalisableRange<float> (8.0f, 80.0f, 1.0f), 20.0f,
        floatAttributes ("", [] (float v) { return "Q " + integerText (v); })));
    fixedFiltersParam = add (std::make_unique<juce::AudioParameterInt> (
        juce::ParameterID ("fixedFilters", parameterVersion), "Max Fixed Filters", 0, 12, 8));
    liveHoldParam = add (std::make_unique<SteppedFloatParameter> (
        "liveHold", "Live Hold", juce::NormalisableRange<float> (2.0f, 120.0f, 1.0f), 20.0f,
        floatAttributes ("s", [] (float v) { return integerText (v) + " s"; })));
    denoiseParam = add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID ("denoise", parameterVersion), "Auto Denoise", false));
    dereverbParam = add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID ("dereverb", parameterVersion), "Auto Dereverb", false));

    clearFilterArray (pendingRestore);
    clearFilterArray (displayFilters);
    // Editors opened before the first block draw a -120 floor rather than zeros.
    displaySpectrum.fill (-120.0f);
}

AntiFeedbackProcessor::~AntiFeedbackProcessor()
{
    core.reset();
}

//==============================================================================
bool AntiFeedbackProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Only mono in and mono out; processBlock processes channel 0 alone.
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
}

void AntiFeedbackProcessor::fillInPluginDescription (juce::PluginDescription& description) const
{
    description = makeAntiFeedbackDescription();
}

juce::AudioProcessorEditor* AntiFeedbackProcessor::createEditor()
{
    // A registered factory builds the editor; without one the framework's generic parameter editor
    // is used.
    if (auto factory = editorFactory.load())
        return factory (*this);
    return new juce::GenericAudioProcessorEditor (*this);
}

void AntiFeedbackProcessor::setEditorFactory (EditorFactory factory) noexcept
{
    editorFactory.store (factory);
}


//==============================================================================
void AntiFeedbackProcessor::prepareToPlay (double sampleRate, int)
{
    // Holding the callback lock keeps processBlock out while the core is reset or replaced.
    const juce::ScopedLock callbackLock (getCallbackLock());

    // A non-positive rate falls back to 48 kHz.
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    // At the same rate the existing core is kept and only reset.
    if (core != nullptr && core->getSampleRate() == rate)
    {
        core->reset();
    }
    else
    {
        // A new rate needs a new core; active notches are taken from the display copy first and
        // queued, so the new core restores them on its first block.
        std::vector<AntiFeedbackFilter> carried;
        for (const auto& f : getFilterSnapshot())
            if (f.active)
                carried.push_back (f);

        core = std::make_unique<FeedbackSuppressor> (rate, analysisPhase);

        if (! carried.empty())
            queueFilterRestore (carried);
    }
    // Forces the settings onto the core on the first block, whichever core that is.
    settingsApplied = false;
}

void AntiFeedbackProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // Nothing runs before prepareToPlay has made a core, or on an empty buffer.
    if (core == nullptr || buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return;

    const auto settings = getSettings();
    // Settings are pushed to the core only when some parameter changed, compared as one struct.
    if (! settingsApplied || settings != lastAppliedSettings)
    {
        core->applySettings (settings);
        lastAppliedSettings = settings;
        settingsApplied = true;
    }

    applyPendingRequests();

    // Only channel 0 is processed, in place.
    core->process (buffer.getWritePointer (0), buffer.getNumSamples());

    auto now = juce::Time::getMillisecondCounter();
    // 0 means no block has run yet, so a counter reading of 0 is stored as 1 to keep that meaning.
    if (now <= 1)
        now = 1;
    // Release pairs with the acquire in isAudioIdle.
    lastBlockMillis.store (now, std::memory_order_release);
}

void AntiFeedbackProcessor::applyPendingRequests() noexcept
{
    // A try-lock, so the audio thread never waits for the message thread; on failure the
    // skipped-publish count rises, the flags stay set for the next block and the display copies
    // are left as they were.
    const juce::SpinLock::ScopedTryLockType lock (requestLock);
    if (! lock.isLocked())
    {
        skippedPublishes.fetch_add (1, std::memory_order_relaxed);
        return;
    }

    // Restore runs first, so clears and keeps requested after it act on the restored notches.
    if (restorePending)
    {
        core->restoreFilters (pendingRestore.data(), pendingRestoreCount);
        restorePending = false;
    }
    if (clearAllPending)
    {
        core->clearAll();
        clearAllPending = false;
        // Clearing everything covers the live clear too, so that flag is dropped.
        clearLivePending = false;
    }
    if (clearLivePending)
    {
        core->clearLive();
        clearLivePending = false;
    }
    if (keepLivePending)
    {
        core->keepLive();
        keepLivePending = false;
    }

    // Publishes the core's state for editors and state saving, under the lock those readers take.
    for (int i = 0; i < (int) displayFilters.size(); ++i)
        displayFilters[(size_t) i] = core->getFilter (i);
    core->getSpectrum (displaySpectrum.data());
    displaySampleRate = core->getSampleRate();
}

//==============================================================================
FeedbackSuppressor::Settings AntiFeedbackProcessor::getSettings() const
{
    FeedbackSuppressor::Settings s;
    const int index = modeParam->getIndex();
    // Any index other than 1 or 2 falls back to 0 (Live).
    s.mode = (index == 1 || index == 2) ? index : 0;
    // The parameter is in percent and the core takes a fraction: 50 becomes 0.5.
    s.sensitivity = sensitivityParam->get() / 100.0;
    s.maxDepthDB = maxDepthParam->get();
    s.filterQ = widthParam->get();
    s.maxFixedFilters = fixedFiltersParam->get();
    s.liveHoldSeconds = liveHoldParam->get();
    s.denoise = denoiseParam->get();
    s.dereverb = dereverbParam->get();
    return s.clamped();
}

void AntiFeedbackProcessor::setSettings (const FeedbackSuppressor::Settings& settings)
{
    // Each assignment notifies the host only when it changes the stored value.
    const auto s = settings.clamped();
    *modeParam = (s.mode == 1 || s.mode == 2) ? s.mode : 0;
    *sensitivityParam = snapped (*sensitivityParam, s.sensitivity * 100.0);
    *maxDepthParam = snapped (*maxDepthParam, s.maxDepthDB);
    *widthParam = snapped (*widthParam, s.filterQ);
    *fixedFiltersParam = s.maxFixedFilters;
    *liveHoldParam = snapped (*liveHoldParam, s.liveHoldSeconds);
    *denoiseParam = s.denoise;
    *dereverbParam = s.dereverb;
}

AntiFeedbackFilterArray AntiFeedbackProcessor::getFilterSnapshot() const
{
    // Copied under the lock so a reader never sees a half-written publish from the audio thread.
    const juce::SpinLock::ScopedLockType lock (requestLock);
    return displayFilters;
}

double AntiFeedbackProcessor::getSpectrumSnapshot (SpectrumArray& out) const
{
    const juce::SpinLock::ScopedLockType lock (requestLock);
    out = displaySpectrum;
    return displaySampleRate;
}

bool AntiFeedbackProcessor::isAudioIdle() const
{
    const auto last = lastBlockMillis.load (std::memory_order_acquire);
    // Unsigned subtraction keeps the age right across counter wrap: last 1000 and now 1400 give
    // 400 ms, past the 300 ms limit.
    return last == 0 || (juce::uint32) (juce::Time::getMillisecondCounter() - last) > idleAfterMillis;
}

void AntiFeedbackProcessor::requestKeepLive()
{
    // Idleness and settings are read before the lock is taken, keeping the spinlock hold short.
    const bool idle = isAudioIdle();
    const int maxFixed = getSettings().maxFixedFilters;
    const juce::SpinLock::ScopedLockType lock (requestLock);
    keepLivePending = true;
    // With audio running the flag is enough; the next block applies it and republishes the copies.
    if (! idle)
        return;

    // While idle no block refreshes the copies, so live notches are marked fixed here: fixed ones
    // with a cut target are counted, then live ones are promoted in array order until maxFixed;
    // e.g. maxFixed 8, six fixed, three live: the first two live ones become fixed.
    int count = 0;
    for (const auto& f : displayFilters)
        if (f.active && f.fixed && f.targetDepthDB > 0.0)
            ++count;
    for (auto& f : displayFilters)
        if (f.active && ! f.fixed && f.targetDepthDB > 0.0 && count < maxFixed)
        {
            f.fixed = true;
            ++count;
        }
}

void AntiFeedbackProcessor::requestClearLive()
{
    const bool idle = isAudioIdle();
    const juce::SpinLock::ScopedLockType lock (requestLock);
    clearLivePending = true;
    // While idle, live notches vanish from the display at once; fixed ones stay.
    if (idle)
        for (auto& f : displayFilters)
            if (f.active && ! f.fixed)
                f = AntiFeedbackFilter {};
}

void AntiFeedbackProcessor::requestClearAll()
{
    const bool idle = isAudioIdle();
    const juce::SpinLock::ScopedLockType lock (requestLock);
    clearAllPending = true;
    if (idle)
        clearFilterArray (displayFilters);
}

void AntiFeedbackProcessor::queueFilterRestore (const AntiFeedbackFilter* records, int count)
{
    // The count is clamped to the array size and is 0 for null records: 15 gives 12, -1 gives 0.
    const int n = juce::jlimit (0, (int) pendingRestore.size(), records != nullptr ? count : 0);
    const juce::SpinLock::ScopedLockType lock (requestLock);
    for (int i = 0; i < (int) pendingRestore.size(); ++i)
    {
        // Slots past the count are emptied, so a restore replaces every record.
        const auto record = i < n ? records[i] : AntiFeedbackFilter {};
        pendingRestore[(size_t) i] = record;
        // The display shows the restored notches at once, even while audio is stopped.
        displayFilters[(size_t) i] = record;
    }
    pendingRestoreCount = n;
    restorePending = true;
    // Pending clears and keeps are dropped; left set, they would run after the restore on the next
    // block and undo it.
    clearLivePending = false;
    clearAllPending = false;
    keepLivePending = false;
}

//==============================================================================
juce::String AntiFeedbackProcessor::createStateJson() const
{
    const auto s = getSettings();

    auto* settingsObject = new juce::DynamicObject();
    settingsObject->setProperty ("mode", s.mode);
    settingsObject->setProperty ("sensitivity", s.sensitivity);
    settingsObject->setProperty ("maxDepthDB", s.maxDepthDB);
    settingsObject->setProperty ("q", s.filterQ);
    settingsObject->setProperty ("fixedFilterCount", s.maxFixedFilters);
    settingsObject->setProperty ("liveHoldSeconds", s.liveHoldSeconds);
    settingsObject->setProperty ("denoise", s.denoise);
    settingsObject->setProperty ("dereverb", s.dereverb);

    juce::Array<juce::var> filters;
    for (const auto& f : getFilterSnapshot())
    {
        // Only notches with a cut target above 0.05 dB are saved; one fading out after a clear has
        // target 0 and is left out.
        if (! (f.active && f.targetDepthDB > 0.05))
            continue;
        auto* filterObject = new juce::DynamicObject();
        filterObject->setProperty ("frequency", f.frequencyHz);
        filterObject->setProperty ("q", f.q);
        // The target depth is saved rather than the current one, so a notch still ramping is
        // stored at the cut it heads for.
        filterObject->setProperty ("depthDB", f.targetDepthDB);
        filterObject->setProperty ("fixed", f.fixed);
        filters.add (juce::var (filterObject));
    }

    auto* root = new juce::DynamicObject();
    // Marker key that a loaded state must carry.
    root->setProperty ("talvorAntiFeedback", 1);
    root->setProperty ("settings", juce::var (settingsObject));
    root->setProperty ("filters", filters);

    // All on one line, with up to 15 decimal places.
    return juce::JSON::toString (juce::var (root), true, 15);
}

void AntiFeedbackProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto text = createStateJson();
    // Raw UTF-8 bytes, with no terminating null.
    destData.replaceAll (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

void AntiFeedbackProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    const auto* bytes = static_cast<const char*> (data);
    // Invalid UTF-8 is ignored and the current state kept.
    if (! juce::CharPointer_UTF8::isValidString (bytes, sizeInBytes))
        return;

    const auto text = juce::String::fromUTF8 (bytes, sizeInBytes);
    // Depth is checked on the raw text before parsing, so deep nesting never reaches the recursive
    // parser.
    if (! nestingWithinLimit (text, maxStateNesting))
        return;

    juce::var root;
    // A non-empty returned string stops the load with nothing changed.
    if (platform::parseJsonText (text, root).isNotEmpty())
        return;

    auto* rootObject = root.getDynamicObject();
    // The root must be an object carrying the marker key; arrays are refused explicitly.
    if (rootObject == nullptr || root.isArray() || ! rootObject->hasProperty ("talvorAntiFeedback"))
        return;

    const auto settingsVar = rootObject->getProperty ("settings");
    if (auto* so = settingsVar.getDynamicObject(); so != nullptr && ! settingsVar.isArray())
    {
        // Starts from the current settings, so a missing or non-numeric key keeps its present
        // value.
        auto s = getSettings();
        double v = 0.0;
        if (readFiniteNumber (so->getProperty ("mode"), v))
        {
            const double m = roundHalfEven (v);
            // e.g. 1.4 gives 1, 2.5 gives 2, 0.5 gives 0 and 3 gives 0.
            s.mode = m == 1.0 ? 1 : (m == 2.0 ? 2 : 0);
        }
        if (readFiniteNumber (so->getProperty ("sensitivity"), v))
            s.sensitivity = v;
        if (readFiniteNumber (so->getProperty ("maxDepthDB"), v))
            s.maxDepthDB = v;
        if (readFiniteNumber (so->getProperty ("q"), v))
            s.filterQ = v;
        if (readFiniteNumber (so->getProperty ("fixedFilterCount"), v))
            s.maxFixedFilters = (int) roundHalfEven (juce::jlimit (0.0, 1000.0, v));
        if (readFiniteNumber (so->getProperty ("liveHoldSeconds"), v))
            s.liveHoldSeconds = v;
        // Unlike the numbers, a missing flag turns the option off rather than keeping it.
        s.denoise = so->hasProperty ("denoise") && (bool) so->getProperty ("denoise");
        s.dereverb = so->hasProperty ("dereverb") && (bool) so->getProperty ("dereverb");
        setSettings (s.clamped());
    }

    const auto filtersVar = rootObject->getProperty ("filters");
    // A missing or non-array filters value leaves the notches alone; an empty array clears them
    // all through the restore.
    if (const auto* elements = filtersVar.getArray())
    {
        std::vector<AntiFeedbackFilter> records;
        for (const auto& element : *elements)
        {
            auto* fo = element.getDynamicObject();
            // Non-object entries, and entries whose frequency or depth is non-numeric or not
            // positive, are skipped.
            if (fo == nullptr || element.isArray())
                continue;
            double frequency = 0.0, depth = 0.0, q = 0.0;
            if (! readFiniteNumber (fo->getProperty ("frequency"), frequency) || ! (frequency > 0.0))
                continue;
            if (! readFiniteNumber (fo->getProperty ("depthDB"), depth) || ! (depth > 0.0))
                continue;
            // A missing or non-numeric q is stored as 0.
            if (! readFiniteNumber (fo->getProperty ("q"), q))
                q = 0.0;

            AntiFeedbackFilter record;
            record.active = true;
            record.fixed = fo->hasProperty ("fixed") && (bool) fo->getProperty ("fixed");
            record.frequencyHz = frequency;
            record.q = q;
            // A restored notch starts with no cut and heads for the saved depth.
            record.depthDB = 0.0;
            record.targetDepthDB = depth;
            records.push_back (record);
        }
        queueFilterRestore (records);
    }
}
} // namespace talvor
