/*
 * Program entry point: the JUCE macro creates TalvorApplication and runs its message loop.
 */
#include "app/TalvorApplication.h"

START_JUCE_APPLICATION (talvor::TalvorApplication)
