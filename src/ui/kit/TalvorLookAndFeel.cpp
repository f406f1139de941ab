#include "ui/kit/TalvorLookAndFeel.h"

#include <memory>

namespace talvor::ui
{
namespace
{
std::unique_ptr<TalvorLookAndFeel>& sharedLookAndFeel()
{
    static std::unique_ptr<TalvorLookAndFeel> instance;
    return instance;
}
} // namespace

TalvorLookAndFeel::TalvorLookAndFeel() = default;

TalvorLookAndFeel& getLookAndFeel()
{
    auto& instance = sharedLookAndFeel();
    if (instance == nullptr)
        instance = std::make_unique<TalvorLookAndFeel>();
    return *instance;
}

void releaseLookAndFeel()
{
    auto& instance = sharedLookAndFeel();
    if (instance == nullptr)
        return;
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == instance.get())
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    instance.reset();
}
} // namespace talvor::ui
