/*
 * Tests the plugin editor as a host gets it, through the processor's createEditor. It checks the
 * editor's children by stacking index: their texts, fonts, bounds at several sizes and the resize
 * limits. It checks the sliders and the toggle against their parameters in both directions,
 * including changes from another thread and non-finite or unreadable input. It then checks the
 * read-out of the published frequency on each timer tick, and that no tick runs while the editor
 * is destroyed. The EditorTest fixture builds a fresh editor for every test, and its helpers fetch
 * children by Child index and parameters by id, throwing instead of handing back null.
 */
#include "ExactlyEqual.h"
#include "HeardValues.h"
#include "MessageLoop.h"
#include "ParamIDs.h"
#include "PindroAudioProcessor.h"
#include "PindroAudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
    // The editor's children from back to front: the order in which it adds them, with
    // the framework's corner grip always in front.
    enum Child
    {
        // titleChild is 0 and each later name is one more, so every name is the child's index in
        // getChildComponent, and numChildren is the count of children, 15.
        titleChild,
        subtitleChild,
        noteChild,
        frequencyChild,
        sensitivitySliderChild,
        gateSliderChild,
        transposeSliderChild,
        channelSliderChild,
        fixedVelocitySliderChild,
        sensitivityLabelChild,
        gateLabelChild,
        transposeLabelChild,
        channelLabelChild,
        // The toggle takes the label column of the fifth control row: its bounds, 16,300,140,24 at
        // 420 by 460, are where a label would sit for the value slider beside it.
        fixedVelocityToggleChild,
        // The grip comes last and is left out of the layout arrays, which are sized by gripChild;
        // its bounds are checked in a test of their own.
        gripChild,
        numChildren
    };

    using Rect = juce::Rectangle<int>;

    // Everything here runs on this thread, which the initialiser makes the message thread;
    // no display is needed as long as nothing goes on the desktop.
    class EditorTest : public ::testing::Test
    {
    protected:
        // Member order matters: the initialiser is built first and destroyed last, so the
        // processor and the editor are made and torn down while the framework is up.
        juce::ScopedJuceInitialiser_GUI juceGui;
        PindroAudioProcessor processor;
        // The editor is made in a member initialiser, after processor exists, so every test starts
        // with a new editor at its default size and values.
        std::unique_ptr<PindroAudioProcessorEditor> editor { openEditor() };

        // As a host gets it: through the processor.
        std::unique_ptr<PindroAudioProcessorEditor> openEditor()
        {
            // created owns the editor until the cast succeeds, so on a throw the wrong editor is
            // still deleted.
            std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditor());
            auto* ours = dynamic_cast<PindroAudioProcessorEditor*> (created.get());

            if (ours == nullptr)
                throw std::logic_error ("createEditor did not make a PindroAudioProcessorEditor");

            // Ownership moves from the base-class pointer to one of the derived type; release
            // comes first so only one owner ever deletes it.
            created.release();
            return std::unique_ptr<PindroAudioProcessorEditor> (ours);
        }

        // An index out of range gives a null child, and that fails the cast and throws just like a
        // child of another type.
        template <typename ComponentType>
        ComponentType& child (Child index)
        {
            if (auto* c = dynamic_cast<ComponentType*> (editor->getChildComponent (index)))
                return *c;

            throw std::logic_error ("child " + std::to_string (index) + " has another type");
        }

        // Shorthand for the text of a label child, used for the read-out labels.
        juce::String text (Child index) { return child<juce::Label> (index).getText(); }

        // Throws when the id names no parameter, so a test fails by its message instead of
        // dereferencing null.
        juce::RangedAudioParameter& parameter (const char* id)
        {
            if (auto* p = processor.apvts.getParameter (id))
                return *p;

            throw std::logic_error (std::string ("no parameter ") + id);
        }

        // Reads the parameter's raw value in its own units, for example -40 for the gate, not the
        // 0 to 1 value the host sees.
        float plainValue (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

        // setValueNotifyingHost takes a 0 to 1 value, so the plain value is converted first; on a
        // linear -60 to -10 range, -25 would become 0.7.
        void setPlainValue (const char* id, float value)
        {
            auto& p = parameter (id);
            p.setValueNotifyingHost (p.convertTo0to1 (value));
        }

        // Stores what the audio side would publish; the labels change only on the editor's next
        // timerCallback.
        void publish (double frequency, bool voiced)
        {
            processor.currentFrequency.store (frequency);
            processor.currentVoiced.store (voiced);
        }

        /** Every slider at its case's other value and the toggle on. */
        bool showsTheOtherValues();
    };

    // Builds a left-button event whose event and originating component are both target, with the
    // event and mouse-down at the same time, one click, and the dragged flag set just when
    // position differs from downPosition.
    juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, juce::Point<float> downPosition)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(),
                 position,
                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                 juce::MouseInputSource::defaultPressure,
                 juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation,
                 juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY,
                 &target, &target, now, downPosition, now, 1, position != downPosition };
    }

    // interval 0 marks a continuous parameter; defaultText is the slider's text for the default;
    // otherValue is a value in range but not the default, used to tell a change from no change.
    struct SliderCase
    {
        Child slider;
        const char* id;
        double minimum, maximum, interval, defaultValue;
        const char* defaultText;
        float otherValue;
    };

    // The continuous parameters show seven decimals and the stepped ones none, as in "0.5000000"
    // against "100".
    const std::array<SliderCase, 5> sliderCases { {
        { sensitivitySliderChild, ParamIDs::sensitivity, 0.0, 1.0, 0.0, 0.5, "0.5000000", 0.8f },
        { gateSliderChild, ParamIDs::gateThresholdDb, -60.0, -10.0, 0.0, -40.0, "-40.0000000", -25.0f },
        { transposeSliderChild, ParamIDs::transpose, -24.0, 24.0, 1.0, 0.0, "0", 7.0f },
        { channelSliderChild, ParamIDs::midiChannel, 1.0, 16.0, 1.0, 1.0, "1", 10.0f },
        { fixedVelocitySliderChild, ParamIDs::fixedVelocityValue, 1.0, 127.0, 1.0, 100.0, "100", 64.0f },
    } };

    // Returns false at the first slider more than 1e-4 from its other value; used both as a direct
    // check and as the condition to wait for in the message loop.
    bool EditorTest::showsTheOtherValues()
    {
        for (const auto& c : sliderCases)
            if (std::abs (child<juce::Slider> (c.slider).getValue() - c.otherValue) > 1e-4)
                return false;

        return child<juce::ToggleButton> (fixedVelocityToggleChild).getToggleState();
    }
}

//==============================================================================
TEST_F (EditorTest, BuildsItsChildrenInStackingOrderWithTheirTextsAndLooks)
{
    // The count includes the grip, so a missing or extra control shows up here before any cast.
    ASSERT_EQ (editor->getNumChildComponents(), numChildren);

    const std::vector<std::pair<Child, const char*>> labelTexts {
        { titleChild, "Pindro" }, { subtitleChild, "audio to MIDI" },
        { noteChild, "--" }, { frequencyChild, "Listening..." },
        { sensitivityLabelChild, "Sensitivity" }, { gateLabelChild, "Gate Threshold (dB)" },
        { transposeLabelChild, "Transpose (st)" }, { channelLabelChild, "MIDI Channel" },
    };

    for (const auto& [index, expected] : labelTexts)
    {
        auto& label = child<juce::Label> (index);
        EXPECT_EQ (label.getText(), expected);
        // Labels carry no name; the toggle, below, carries its text as its name.
        EXPECT_TRUE (label.getName().isEmpty()) << expected;
        EXPECT_TRUE (label.isVisible()) << expected;
        EXPECT_FALSE (label.isEditable()) << expected;
    }

    auto& toggle = child<juce::ToggleButton> (fixedVelocityToggleChild);
    EXPECT_EQ (toggle.getButtonText(), "Fixed Velocity");
    EXPECT_EQ (toggle.getName(), "Fixed Velocity");
    // Clicking must flip the state itself, since the parameter follows the button's state.
    EXPECT_TRUE (toggle.getClickingTogglesState());

    for (auto index : { sensitivitySliderChild, gateSliderChild, transposeSliderChild, channelSliderChild, fixedVelocitySliderChild })
    {
        SCOPED_TRACE (index);
        auto& slider = child<juce::Slider> (index);
        EXPECT_TRUE (slider.isVisible());
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::LinearHorizontal);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxRight);
        EXPECT_TRUE (slider.isTextBoxEditable());
        EXPECT_EQ (slider.getTextBoxWidth(), 70);
        EXPECT_EQ (slider.getTextBoxHeight(), 20);
    }

    // The grip is the framework's corner component, not a drawn imitation.
    EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (editor->getChildComponent (gripChild)), nullptr);
    // Not opaque, so whatever the host draws behind the editor shows through.
    EXPECT_FALSE (editor->isOpaque());

    struct Look { Child label; float height; bool bold; bool grey; int justification; };
    const Look looks[] {
        { titleChild, 24.0f, true, false, juce::Justification::centredLeft },
        { subtitleChild, 13.0f, false, true, juce::Justification::centredLeft },
        { noteChild, 40.0f, true, false, juce::Justification::centred },
        { frequencyChild, 15.0f, false, true, juce::Justification::centred },
        { sensitivityLabelChild, 15.0f, false, false, juce::Justification::centredLeft },
        { channelLabelChild, 15.0f, false, false, juce::Justification::centredLeft },
    };

    for (const auto& look : looks)
    {
        auto& label = child<juce::Label> (look.label);
        SCOPED_TRACE (label.getText());
        EXPECT_FLOAT_EQ (label.getFont().getHeight(), look.height);
        EXPECT_EQ (label.getFont().isBold(), look.bold);
        // Only the grey labels set a text colour of their own; the others must leave it unset and
        // take the look-and-feel's colour.
        EXPECT_EQ (label.isColourSpecified (juce::Label::textColourId), look.grey);

        if (look.grey)
        {
            EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colours::grey);
        }

        // Justification is compared by its flags, the form the expected values are written in.
        EXPECT_EQ (label.getJustificationType().getFlags(), look.justification);
    }
}

//==============================================================================
TEST_F (EditorTest, LaysOutFixedHeightRowsThatFollowTheWidthAndLoseHeightFromTheBottom)
{
    // expected holds the bounds of children 0 to 13, in Child order.
    struct LayoutCase
    {
        int width, height;
        std::array<Rect, gripChild> expected;
    };

    // At 20 by 20 the 16-pixel margins leave no room, so every child collapses to an empty
    // rectangle at the margin corner.
    const auto zero = Rect (16, 16, 0, 0);

    // At 420 wide the content is 420 - 32 = 388 wide. The header rows stack from y 16 with heights
    // 32, 24, 56 and 20. After a 16-pixel gap, control rows start at 172 every 32 pixels, 24 high.
    // Labels take 140 from x 16 and the sliders the rest, 388 - 140 = 248. At a height of 300 the
    // content ends at 284, so the row at 268 keeps 16 and the row at 284 keeps 0. At 172 wide the
    // content is 140, all of it taken by the labels.
    const LayoutCase cases[] {
        { 420, 460, { Rect (16, 16, 388, 32), Rect (16, 48, 388, 24), Rect (16, 80, 388, 56), Rect (16, 136, 388, 20),
                      Rect (156, 172, 248, 24), Rect (156, 204, 248, 24), Rect (156, 236, 248, 24), Rect (156, 268, 248, 24),
                      Rect (156, 300, 248, 24),
                      Rect (16, 172, 140, 24), Rect (16, 204, 140, 24), Rect (16, 236, 140, 24), Rect (16, 268, 140, 24),
                      Rect (16, 300, 140, 24) } },
        { 360, 420, { Rect (16, 16, 328, 32), Rect (16, 48, 328, 24), Rect (16, 80, 328, 56), Rect (16, 136, 328, 20),
                      Rect (156, 172, 188, 24), Rect (156, 204, 188, 24), Rect (156, 236, 188, 24), Rect (156, 268, 188, 24),
                      Rect (156, 300, 188, 24),
                      Rect (16, 172, 140, 24), Rect (16, 204, 140, 24), Rect (16, 236, 140, 24), Rect (16, 268, 140, 24),
                      Rect (16, 300, 140, 24) } },
        { 700, 700, { Rect (16, 16, 668, 32), Rect (16, 48, 668, 24), Rect (16, 80, 668, 56), Rect (16, 136, 668, 20),
                      Rect (156, 172, 528, 24), Rect (156, 204, 528, 24), Rect (156, 236, 528, 24), Rect (156, 268, 528, 24),
                      Rect (156, 300, 528, 24),
                      Rect (16, 172, 140, 24), Rect (16, 204, 140, 24), Rect (16, 236, 140, 24), Rect (16, 268, 140, 24),
                      Rect (16, 300, 140, 24) } },
        // Below the minimum height: the fourth row keeps 16 pixels, the last none.
        { 420, 300, { Rect (16, 16, 388, 32), Rect (16, 48, 388, 24), Rect (16, 80, 388, 56), Rect (16, 136, 388, 20),
                      Rect (156, 172, 248, 24), Rect (156, 204, 248, 24), Rect (156, 236, 248, 24), Rect (156, 268, 248, 16),
                      Rect (156, 284, 248, 0),
                      Rect (16, 172, 140, 24), Rect (16, 204, 140, 24), Rect (16, 236, 140, 24), Rect (16, 268, 140, 16),
                      Rect (16, 284, 140, 0) } },
        // So narrow that the row labels take the whole width.
        { 172, 460, { Rect (16, 16, 140, 32), Rect (16, 48, 140, 24), Rect (16, 80, 140, 56), Rect (16, 136, 140, 20),
                      Rect (156, 172, 0, 24), Rect (156, 204, 0, 24), Rect (156, 236, 0, 24), Rect (156, 268, 0, 24),
                      Rect (156, 300, 0, 24),
                      Rect (16, 172, 140, 24), Rect (16, 204, 140, 24), Rect (16, 236, 140, 24), Rect (16, 268, 140, 24),
                      Rect (16, 300, 140, 24) } },
        { 20, 20, { zero, zero, zero, zero, zero, zero, zero, zero, zero, zero, zero, zero, zero, zero } },
    };

    // The editor starts at 420 by 460; the other sizes are set the way a host that
    // ignores the limits would set them.
    for (const auto& layout : cases)
    {
        // Names the size in each failure message.
        SCOPED_TRACE (juce::String (layout.width) + " by " + juce::String (layout.height));

        // The first case is the starting size, so it checks the layout made at construction
        // without any call to setSize.
        if (editor->getWidth() != layout.width || editor->getHeight() != layout.height)
            editor->setSize (layout.width, layout.height);

        // setSize ignores the constrainer, so sizes below the minimum, such as 20 by 20, are taken
        // as they are.
        ASSERT_EQ (editor->getBounds(), Rect (0, 0, layout.width, layout.height));

        // The grip is left out here; it stays at the bottom-right corner at every size.
        for (int i = 0; i < gripChild; ++i)
            EXPECT_EQ (editor->getChildComponent (i)->getBounds(), layout.expected[(size_t) i]) << "child " << i;
    }
}

// Only sizes within the limits are tried: at 420 by 460 the last row ends at 324 while the
// 18-pixel grip starts at 442, and pairs that include the grip are checked as well.
TEST_F (EditorTest, NoChildOverlapsAnotherAndTheGripStaysBelowTheLastRowWithinTheLimits)
{
    for (const auto& size : { Rect (0, 0, 420, 460), Rect (0, 0, 360, 420), Rect (0, 0, 700, 420),
                              Rect (0, 0, 360, 700), Rect (0, 0, 700, 700) })
    {
        SCOPED_TRACE (size.toString());
        editor->setSize (size.getWidth(), size.getHeight());

        const auto grip = editor->getChildComponent (gripChild)->getBounds();
        EXPECT_EQ (grip, Rect (size.getWidth() - 18, size.getHeight() - 18, 18, 18));
        EXPECT_TRUE (editor->getChildComponent (gripChild)->isVisible());

        for (int i = 0; i < numChildren; ++i)
            for (int j = i + 1; j < numChildren; ++j)
                EXPECT_FALSE (editor->getChildComponent (i)->getBounds().intersects (editor->getChildComponent (j)->getBounds()))
                    << "children " << i << " and " << j;
    }
}

// The same constrainer limits both the grip and a host's request.
TEST_F (EditorTest, GripAndHostResizingAreHeldToTheLimits)
{
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 360);
    EXPECT_EQ (constrainer->getMinimumHeight(), 420);
    EXPECT_EQ (constrainer->getMaximumWidth(), 700);
    EXPECT_EQ (constrainer->getMaximumHeight(), 700);

    // Dragging the grip far beyond either limit.
    auto& grip = *editor->getChildComponent (gripChild);
    // Drives the grip's mouse handlers directly, starting at its centre (9, 9) and releasing at
    // the end of the drag, then returns the editor's bounds.
    const auto dragGrip = [&] (float dx, float dy)
    {
        const juce::Point<float> start (9.0f, 9.0f);
        grip.mouseDown (mouseEvent (grip, start, start));
        grip.mouseDrag (mouseEvent (grip, start + juce::Point<float> (dx, dy), start));
        grip.mouseUp (mouseEvent (grip, start + juce::Point<float> (dx, dy), start));
        return editor->getBounds();
    };

    // From 420 by 460, a drag of +1000 is held to the 700 by 700 maximum.
    EXPECT_EQ (dragGrip (1000.0f, 1000.0f), Rect (0, 0, 700, 700));
    // From 700 by 700, a drag of -1000 is held to the 360 by 420 minimum.
    EXPECT_EQ (dragGrip (-1000.0f, -1000.0f), Rect (0, 0, 360, 420));
    // From the 360 by 420 left by the previous drag, +100 and +30 give 460 by 450, inside the
    // limits and so taken as it is.
    EXPECT_EQ (dragGrip (100.0f, 30.0f), Rect (0, 0, 460, 450));

    // A host's request goes through the same constrainer.
    editor->setBoundsConstrained ({ 0, 0, 1200, 900 });
    // 1200 by 900 is held to the maximum.
    EXPECT_EQ (editor->getBounds(), Rect (0, 0, 700, 700));
    // 100 by 50 is brought up to the minimum in both directions.
    editor->setBoundsConstrained ({ 0, 0, 100, 50 });
    EXPECT_EQ (editor->getBounds(), Rect (0, 0, 360, 420));
}

//==============================================================================
TEST_F (EditorTest, EachSliderTakesItsParametersRangeTextAndDefault)
{
    // The slider's range, step, text and default must all come from its parameter.
    for (const auto& c : sliderCases)
    {
        SCOPED_TRACE (c.id);
        auto& slider = child<juce::Slider> (c.slider);

        EXPECT_DOUBLE_EQ (slider.getMinimum(), c.minimum);
        EXPECT_DOUBLE_EQ (slider.getMaximum(), c.maximum);
        EXPECT_DOUBLE_EQ (slider.getInterval(), c.interval);
        EXPECT_NEAR (slider.getValue(), c.defaultValue, 1e-6);
        // The text comes from the parameter, so the continuous ones show seven decimals.
        EXPECT_EQ (slider.getTextFromValue (c.defaultValue), c.defaultText);
        // A double-click must return the slider to the parameter's default.
        EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
        EXPECT_NEAR (slider.getDoubleClickReturnValue(), c.defaultValue, 1e-6);
    }
}

// sendNotificationSync passes the change through at once, so the raw value can be read without
// running the message loop.
TEST_F (EditorTest, MovingASliderSetsItsParameterAndADoubleClickRestoresTheDefault)
{
    for (const auto& c : sliderCases)
    {
        SCOPED_TRACE (c.id);
        auto& slider = child<juce::Slider> (c.slider);

        slider.setValue (c.otherValue, juce::sendNotificationSync);
        EXPECT_NEAR (plainValue (c.id), c.otherValue, 1e-4);

        const juce::Point<float> centre (slider.getLocalBounds().getCentre().toFloat());
        // The double-click must move the parameter as well, not only the slider.
        slider.mouseDoubleClick (mouseEvent (slider, centre, centre));
        EXPECT_NEAR (plainValue (c.id), c.defaultValue, 1e-4);
        EXPECT_NEAR (slider.getValue(), c.defaultValue, 1e-4);
    }

    // Typed text goes through the parameter's own reader.
    auto& transpose = child<juce::Slider> (transposeSliderChild);
    transpose.setValue (transpose.getValueFromText ("-12"), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValue (ParamIDs::transpose), -12.0f);
}

// The toggle and the value slider are separate parameters; the slider is never disabled by the
// toggle.
TEST_F (EditorTest, ClickingTheToggleChangesOnlyFixedVelocityAndTheValueSliderStaysUsable)
{
    auto& toggle = child<juce::ToggleButton> (fixedVelocityToggleChild);
    auto& valueSlider = child<juce::Slider> (fixedVelocitySliderChild);
    // The fixed velocity parameter starts off.
    ASSERT_FALSE (toggle.getToggleState());

    // With the toggle off the value slider still sets its parameter.
    valueSlider.setValue (90.0, juce::sendNotificationSync);
    // The slider works while the toggle is off.
    EXPECT_FLOAT_EQ (plainValue (ParamIDs::fixedVelocityValue), 90.0f);
    EXPECT_FLOAT_EQ (plainValue (ParamIDs::fixedVelocity), 0.0f);

    // triggerClick delivers the click through a posted message, so the change shows only once the
    // message loop has run.
    toggle.triggerClick();
    ASSERT_TRUE (pindro::test::runMessageLoopUntil ([&] { return exactlyEqual (plainValue (ParamIDs::fixedVelocity), 1.0f); }, 2000.0));
    EXPECT_TRUE (toggle.getToggleState());
    // Toggling leaves the stored velocity value as it was.
    EXPECT_FLOAT_EQ (plainValue (ParamIDs::fixedVelocityValue), 90.0f);
    EXPECT_TRUE (valueSlider.isEnabled());

    toggle.triggerClick();
    ASSERT_TRUE (pindro::test::runMessageLoopUntil ([&] { return exactlyEqual (plainValue (ParamIDs::fixedVelocity), 0.0f); }, 2000.0));
    EXPECT_TRUE (valueSlider.isEnabled());
}

// Changes made away from the message thread reach the controls only through the message loop.
TEST_F (EditorTest, ParameterChangesFromAnotherThreadReachTheirControls)
{
    // As host automation would: set on a thread other than the message thread.
    std::thread automation ([this]
    {
        // Runs on the other thread; the fixture is shared, so the thread is joined before the test
        // goes on.
        for (const auto& c : sliderCases)
            setPlainValue (c.id, c.otherValue);

        setPlainValue (ParamIDs::fixedVelocity, 1.0f);
    });
    automation.join();

    // The wait ends as soon as every slider and the toggle show the new values.
    EXPECT_TRUE (pindro::test::runMessageLoopUntil ([this] { return showsTheOtherValues(); }, 2000.0));

    // Repeated per slider so a failure names the id that did not arrive.
    for (const auto& c : sliderCases)
        EXPECT_NEAR (child<juce::Slider> (c.slider).getValue(), c.otherValue, 1e-4) << c.id;
}

// A NaN or an infinity from the host leaves the parameters as they were (the framework
// still tells the controls what it was handed); the controls end up showing the values
// the parameters kept, whether the value came on this thread or on another. A slider
// that is left at NaN posts itself updates for ever, so the message loop runs only once
// the controls on this thread are known to be right.
TEST_F (EditorTest, ControlsKeepShowingTheValuesTheParametersKeptAfterANonFiniteValue)
{
    // Changes made on the message thread reach the controls at once, which is why the check below
    // needs no wait.
    for (const auto& c : sliderCases)
        setPlainValue (c.id, c.otherValue);

    setPlainValue (ParamIDs::fixedVelocity, 1.0f);
    ASSERT_TRUE (showsTheOtherValues());

    // Each value is handed out on the message thread first and then on another thread.
    for (const float value : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() })
    {
        // Sends the same raw value to every slider's parameter and to the toggle's.
        const auto sendToAll = [&]
        {
            for (const auto& c : sliderCases)
                parameter (c.id).setValueNotifyingHost (value);

            parameter (ParamIDs::fixedVelocity).setValueNotifyingHost (value);
        };

        SCOPED_TRACE (value);
        sendToAll();
        // Checked at once, without running the loop, since a slider left at NaN would post updates
        // without end.
        ASSERT_TRUE (showsTheOtherValues()) << "on the message thread";

        // The controls' updates were posted before this message: once it arrives they
        // have all been handled.
        std::thread host (sendToAll);
        // Joined before the message below is posted, so every update the other thread posted is
        // queued ahead of it.
        host.join();
        bool updatesHandled = false;
        juce::MessageManager::callAsync ([&updatesHandled] { updatesHandled = true; });
        ASSERT_TRUE (pindro::test::runMessageLoopUntil ([&updatesHandled] { return updatesHandled; }, 2000.0));
        // After the marker message has run, the controls must again show the kept values.
        EXPECT_TRUE (showsTheOtherValues()) << "from another thread";

        // The raw values must be those set above, untouched by the non-finite ones.
        for (const auto& c : sliderCases)
            EXPECT_FLOAT_EQ (plainValue (c.id), c.otherValue) << c.id;
    }
}

// Typing "nan" into a slider's text box and pressing return tells no listener of the
// processor or of a parameter (the VST3 client's edit controller is one, which passes
// what it hears on to the host) a value that is not finite. The framework's float
// parameters read the text as NaN: theirs keep their values and the boxes show them
// again. Its integer parameters read it as 0, as any text that is not a number.
TEST_F (EditorTest, TypingATextThatIsNoNumberLeavesTheParameterAndTellsNoListenerANaN)
{
    // Non-default values first, so keeping a value cannot be mistaken for falling back to the
    // default.
    for (const auto& c : sliderCases)
        setPlainValue (c.id, c.otherValue);

    // Made after the values are set, so what it checks covers only the typing below.
    HeardValues heard (processor);

    for (const auto& c : sliderCases)
    {
        auto& slider = child<juce::Slider> (c.slider);
        // The slider's text box is found as its Label child; if there were several, the last one
        // would be taken.
        juce::Label* textBox = nullptr;

        for (auto* sliderChild : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (sliderChild))
                textBox = label;

        ASSERT_NE (textBox, nullptr) << c.id;
        // The text shown before typing, to compare with once the box closes.
        const auto shown = textBox->getText();

        for (const char* typed : { "nan", "NaN", "-nan" })
        {
            SCOPED_TRACE (testing::Message() << c.id << ": " << typed);

            // showEditor opens a text editor on the box; return then commits the typed text.
            textBox->showEditor();
            auto* textEditor = textBox->getCurrentTextEditor();
            ASSERT_NE (textEditor, nullptr);
            textEditor->setText (typed);
            textEditor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));

            // The text editor hands the return key on through a message.
            ASSERT_TRUE (pindro::test::runMessageLoopUntil ([textBox] { return textBox->getCurrentTextEditor() == nullptr; }, 2000.0));

            EXPECT_FALSE (heard.anyNotFinite());
            // Whatever the parameter type, the slider must end up finite.
            EXPECT_TRUE (std::isfinite (slider.getValue()));

            // Only the continuous parameters are held to their old value and text; the stepped
            // ones read the text as 0 and so move.
            if (exactlyEqual (c.interval, 0.0))
            {
                EXPECT_FLOAT_EQ (plainValue (c.id), c.otherValue);
                EXPECT_NEAR (slider.getValue(), c.otherValue, 1e-4);
                EXPECT_EQ (textBox->getText(), shown);
            }
        }
    }

    // Typed numbers still go through.
    auto& gate = child<juce::Slider> (gateSliderChild);
    // A real number typed into the gate still reaches its parameter.
    gate.setValue (gate.getValueFromText ("-50"), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plainValue (ParamIDs::gateThresholdDb), -50.0f);
    // A value must have been heard after the typed number.
    EXPECT_TRUE (heard.last (1, true).has_value());
    EXPECT_FALSE (heard.anyNotFinite());
}

// The editor is closed first so the changes happen with no editor open; the new one has to read
// them from the parameters when it is built.
TEST_F (EditorTest, AnEditorOpenedAfterChangesShowsTheCurrentValues)
{
    editor.reset();

    for (const auto& c : sliderCases)
        setPlainValue (c.id, c.otherValue);

    setPlainValue (ParamIDs::fixedVelocity, 1.0f);

    editor = openEditor();

    for (const auto& c : sliderCases)
        EXPECT_NEAR (child<juce::Slider> (c.slider).getValue(), c.otherValue, 1e-4) << c.id;

    EXPECT_TRUE (child<juce::ToggleButton> (fixedVelocityToggleChild).getToggleState());
    // No tick has run yet, so the read-out still shows its starting texts.
    EXPECT_EQ (text (noteChild), "--");
    EXPECT_EQ (text (frequencyChild), "Listening...");
}

//==============================================================================
TEST (MidiNoteName, NamesTheNoteWithItsOctaveAndNothingForNegativeNumbers)
{
    // The name is the pitch class from the note number mod 12 and the octave from the note number
    // / 12 - 1: 69 gives 9, A, and octave 4; 135 gives 3, D#, and octave 10. int's minimum makes
    // sure the division and modulo never see a negative number.
    const std::pair<int, const char*> cases[] {
        { 0, "C-1" }, { 1, "C#-1" }, { 11, "B-1" }, { 12, "C0" }, { 60, "C4" }, { 61, "C#4" }, { 69, "A4" },
        { 70, "A#4" }, { 127, "G9" }, { 135, "D#10" },
        { -1, "--" }, { -12, "--" }, { std::numeric_limits<int>::min(), "--" },
    };

    for (const auto& [noteNumber, expected] : cases)
        EXPECT_EQ (PindroAudioProcessorEditor::midiNoteName (noteNumber), expected) << noteNumber;
}

// The note is the nearest to 69 + 12 * log2(f / 440) and the cents are the rest times 100,
// rounded. For 1000 Hz, 12 * log2(1000 / 440) = 14.21, so note 83, B5, at +21c. For 427 Hz the
// position is 68.48, so G#4 at +48c.
TEST_F (EditorTest, ReadOutShowsThePublishedEstimateOnEachTick)
{
    struct ReadOutCase { double frequency; bool voiced; const char* note; const char* frequencyText; };

    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();

    const ReadOutCase cases[] {
        { 440.0, true, "A4", "440.0 Hz  (+0c)" },
        { 439.9, true, "A4", "439.9 Hz  (+0c)" },      // rounds to zero from below: still "+"
        { 261.63, true, "C4", "261.6 Hz  (+0c)" },
        { 261.0, true, "C4", "261.0 Hz  (-4c)" },
        { 435.0, true, "A4", "435.0 Hz  (-20c)" },
        { 452.0, true, "A4", "452.0 Hz  (+47c)" },
        { 427.0, true, "G#4", "427.0 Hz  (+48c)" },
        { 466.16, true, "A#4", "466.2 Hz  (+0c)" },
        { 60.0, true, "B1", "60.0 Hz  (-49c)" },
        { 1000.0, true, "B5", "1000.0 Hz  (+21c)" },
        { 8.2, true, "C-1", "8.2 Hz  (+5c)" },
        { 7.96, true, "C-1", "8.0 Hz  (-46c)" },       // just above the lowest nameable pitch
        { 12544.0, true, "G9", "12544.0 Hz  (+0c)" },
        { 20000.0, true, "D#10", "20000.0 Hz  (+8c)" },
        { 440.0, false, "--", "Listening..." },
        { 0.0, false, "--", "Listening..." },
        // A set flag with a frequency that names no note from 0 up.
        { 0.0, true, "--", "Listening..." },
        { 7.9430497909968745, true, "--", "Listening..." },   // exactly half a semitone below note 0
        { 7.94, true, "--", "Listening..." },
        { -440.0, true, "--", "Listening..." },
        { nan, true, "--", "Listening..." },
        { inf, true, "--", "Listening..." },
        { -inf, true, "--", "Listening..." },
        { std::numeric_limits<double>::denorm_min(), true, "--", "Listening..." },
    };

    for (const auto& c : cases)
    {
        // Names the frequency and the flag in each failure message.
        SCOPED_TRACE (juce::String (c.frequency, 3) + (c.voiced ? " Hz, voiced" : " Hz, not voiced"));

        // Start each case from a note on display, so that a tick that leaves the labels
        // alone cannot pass for one that rewrites them.
        publish (330.0, true);
        // Called directly, so the test does not depend on the timer's period.
        editor->timerCallback();
        ASSERT_EQ (text (noteChild), "E4");

        publish (c.frequency, c.voiced);
        editor->timerCallback();
        EXPECT_EQ (text (noteChild), c.note);
        EXPECT_EQ (text (frequencyChild), c.frequencyText);
    }
}

// The read-out shows the detected pitch, whatever the parameters that shape the MIDI output.
TEST_F (EditorTest, ReadOutIgnoresTranspositionGateAndSensitivity)
{
    setPlainValue (ParamIDs::transpose, 12.0f);
    setPlainValue (ParamIDs::gateThresholdDb, -10.0f);
    setPlainValue (ParamIDs::sensitivity, 0.0f);

    publish (440.0, true);
    editor->timerCallback();

    EXPECT_EQ (text (noteChild), "A4");
    EXPECT_EQ (text (frequencyChild), "440.0 Hz  (+0c)");
}

//==============================================================================
TEST_F (EditorTest, TheTimerRewritesTheReadOutWhileTheEditorIsOpen)
{
    // Published but not yet ticked, so the read-out still shows the start.
    publish (440.0, true);
    EXPECT_EQ (text (noteChild), "--");

    // Only the editor's own timer can make this change while the loop runs.
    EXPECT_TRUE (pindro::test::runMessageLoopUntil ([&] { return text (noteChild) == "A4"; }, 2000.0));
    EXPECT_EQ (text (frequencyChild), "440.0 Hz  (+0c)");

    publish (0.0, false);
    EXPECT_TRUE (pindro::test::runMessageLoopUntil ([&] { return text (noteChild) == "--"; }, 2000.0));
    EXPECT_EQ (text (frequencyChild), "Listening...");
}

// The probe runs the message loop from inside the editor's destruction, where a timer still
// running would write to labels that are about to go.
TEST_F (EditorTest, NoTickRunsOnceTheEditorIsBeingDestroyed)
{
    // The value slider is the first control destroyed, after the attachments and while
    // both read-out labels still exist. Run the message loop for several timer periods
    // at that moment: a timer still running would now write the published note.
    struct DestructionProbe : juce::ComponentListener
    {
        // The processor is used to publish A4 at the moment of destruction.
        PindroAudioProcessor& processor;
        juce::Label& noteLabel;
        // What the note label showed after the message loop ran during destruction.
        juce::String noteTextDuringDestruction;
        // Set once the callback has run, so a probe that was never called cannot pass.
        bool reached = false;

        DestructionProbe (PindroAudioProcessor& p, juce::Label& l) : processor (p), noteLabel (l) {}

        // Called as the value slider is deleted; it publishes A4 and runs the loop for 200 ms
        // before reading the label.
        void componentBeingDeleted (juce::Component&) override
        {
            reached = true;
            processor.currentFrequency.store (440.0);
            processor.currentVoiced.store (true);
            pindro::test::runMessageLoopFor (200.0);
            noteTextDuringDestruction = noteLabel.getText();
        }
    };

    auto& noteLabel = child<juce::Label> (noteChild);
    DestructionProbe probe (processor, noteLabel);
    // Listens to the value slider, the first control destroyed.
    child<juce::Slider> (fixedVelocitySliderChild).addComponentListener (&probe);

    // Starts from "--", so any tick during destruction would change the text to A4.
    publish (0.0, false);
    editor->timerCallback();
    ASSERT_EQ (noteLabel.getText(), "--");

    // Destroying the editor calls the probe on the way.
    editor.reset();

    // The probe must have run, otherwise the check below proves nothing.
    ASSERT_TRUE (probe.reached);
    EXPECT_EQ (probe.noteTextDuringDestruction, "--");

    // And nothing afterwards: the loop keeps running without the editor.
    pindro::test::runMessageLoopFor (120.0);
}
