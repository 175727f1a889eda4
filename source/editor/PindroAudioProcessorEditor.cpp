#include "PindroAudioProcessorEditor.h"
