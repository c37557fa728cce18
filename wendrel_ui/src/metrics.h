#pragma once

// Every size and spacing of the kit, grouped by the widget that draws with it; the palette's
// counterpart for geometry. Lengths are device-independent pixels; weights are font weights
// (400 regular, 600 semibold, 700 bold); alphas are 0–1; durations are milliseconds. The types
// are those the drawing code computes with: an int length lays out whole pixels.
struct WendrelMetrics
{
    // Text styles: pixel sizes, the line box as a multiple of the size, letter spacing.
    struct Text
    {
        static constexpr double bodySize = 13;
        static constexpr double captionSize = 11;
        static constexpr double titleSize = 22;
        static constexpr double headlineSize = 15;
        static constexpr double lineHeight = 1.25;
        static constexpr double tightSpacing = -0.1;
        static constexpr double titleSpacing = 0.2;
        static constexpr int titleWeight = 700;
        static constexpr int headlineWeight = 600;
    };

    struct Button
    {
        static constexpr double radius = 6;
        static constexpr int padX = 12;
        static constexpr int padY = 5;
        static constexpr int compactPadX = 8;
        static constexpr int compactPadY = 3;
        static constexpr double glyphSize = 14;
        static constexpr double glyphGap = 5;
        static constexpr double spinnerRadius = 6;
        static constexpr double spinnerGap = 6;
        static constexpr double disabledAlpha = 0.4;
        static constexpr double focusBorder = 2;
        static constexpr double focusInner = 1.5;
        static constexpr int spinPeriodMs = 1000;
        static constexpr int spinnerSpokes = 8;
    };

    struct Badge
    {
        static constexpr int weight = 600;
        static constexpr double fillAlpha = 0.15;
        static constexpr double radius = 8;
        static constexpr double padX = 6;
        static constexpr double padY = 1;
    };

    struct Banner
    {
        static constexpr double fillAlpha = 0.12;
        static constexpr double borderAlpha = 0.4;
        static constexpr double radius = 6;
        static constexpr int padX = 10;
        static constexpr int padY = 7;
        static constexpr int gap = 10;
    };

    // A grouped list section: title, rounded group, separator lines, footer.
    struct Section
    {
        static constexpr int titleWeight = 600;
        static constexpr int indent = 4;
        static constexpr int titleGap = 6;
        static constexpr double radius = 8;
        static constexpr int lineInset = 12;
        static constexpr int footerGap = 4;
    };

    // The empty-state placeholder: its activity indicator and the gap below it.
    struct Empty
    {
        static constexpr double spinnerRadius = 10;
        static constexpr int gap = 8;
    };

    // A row of a grouped list section.
    struct Row
    {
        static constexpr int padX = 12;
        static constexpr int padY = 7;
        static constexpr int gap = 10;
        static constexpr double radius = 6;
        static constexpr double caretWidth = 2;
        static constexpr double caretRadius = 2;
    };

    struct Menu
    {
        static constexpr int windowEdge = 4; // least distance of the panel from the window's edges
        static constexpr double maxWidth = 360;
        static constexpr int panelPad = 4;
        static constexpr double panelRadius = 8;
        static constexpr double shadowBlur = 16;
        static constexpr double shadowDown = 6;
        static constexpr double rowGlyph = 13;
        static constexpr double rowGlyphGap = 6;
        static constexpr int rowPadX = 8;
        static constexpr int rowPadY = 4;
        static constexpr double rowRadius = 4;
        static constexpr double detailGap = 12;
        // Rows a menu with a find field shows at once; the rest scroll.
        static constexpr int findRows = 12;
    };

    // The pop-up button that opens a menu of options.
    struct Select
    {
        static constexpr int padX = 8;
        static constexpr int padY = 5;
        static constexpr double radius = 6;
        static constexpr double chevron = 11;
        static constexpr double gap = 6;
        static constexpr int drop = 2; // the menu opens this far below the button
    };

    // The padding and gap are the kit's "small gap".
    struct NavBar
    {
        static constexpr int height = 46;
        static constexpr int padX = 12;
        static constexpr int gap = 8;
        static constexpr int titleWeight = 600;
        static constexpr double titleSize = 14;
    };

    // Row height, paddings and gaps are the kit's choice.
    struct Sidebar
    {
        static constexpr double rowRadius = 6;
        static constexpr double glyphSize = 15;
        static constexpr int rowHeight = 28;
        static constexpr int listPadX = 10;
        static constexpr int rowPadX = 8;
        static constexpr int gap = 8;
        static constexpr int rowSpacing = 2;
    };

    struct Table
    {
        static constexpr double rowHeight = 28;
        static constexpr int headerHeight = 26;
        static constexpr double cellInset = 8;
        static constexpr double headerCaptionSize = 11;
        static constexpr int headerCaptionWeight = 600;
        static constexpr double chevronSize = 9;
        static constexpr double chevronGap = 3;
        static constexpr double leadingGap = 6;
        static constexpr int pageStep = 10; // rows Page Up and Page Down move by
        static constexpr double zebraAlpha = 0.4;
        static constexpr double focusRing = 2;
    };

    struct TextField
    {
        static constexpr double radius = 6;
        static constexpr int padX = 8;
        static constexpr int padY = 5;
        static constexpr int defaultWidth = 200;
        static constexpr double caretWidth = 2;
        static constexpr double caretRadius = 2;
        static constexpr double focusRing = 2;
    };

    struct SearchField
    {
        static constexpr int width = 220;
        static constexpr int padX = 6;
        static constexpr int padY = 4;
        static constexpr double glyph = 13;
        static constexpr int glyphStart = 6;
        static constexpr int glyphVertical = 8;
        static constexpr double clearGlyph = 13;
        static constexpr int clearGlyphEnd = 5;
    };

    // A label beside a field in a form.
    struct FormRow
    {
        static constexpr int padY = 5;
        static constexpr int labelTop = 5;
        static constexpr int labelGap = 10;
    };

    // The label's space is fixed (10 px to the sides, 2 above and below); the track inset,
    // radii and slide time are the toolkit's sliding-control look.
    struct Segmented
    {
        static constexpr int labelPadX = 10;
        static constexpr int labelPadY = 2;
        static constexpr int trackInset = 2;
        static constexpr double trackRadius = 8;
        static constexpr double thumbRadius = 6;
        static constexpr int slideMs = 200;
        static constexpr int minHeight = 24;
        static constexpr double focusRing = 2;
    };

    // The sidebar beside the content: its width until dragged, and the clamp of a drag (at
    // least sidebarMin, at most sidebarMax and sidebarShare of the whole width).
    struct SplitView
    {
        static constexpr double sidebarWidth = 200;
        static constexpr double sidebarMin = 140;
        static constexpr double sidebarMax = 360;
        static constexpr double sidebarShare = 0.35;
    };

    // The list and its detail pane: the detail's width until dragged and its least width; the
    // list keeps at least listReserve, the detail gets at most detailMax. A detail that holds
    // more opens wider.
    struct SplitPane
    {
        static constexpr double detailWidth = 380;
        static constexpr double wideDetailWidth = 460;
        static constexpr double minDetailWidth = 320;
        static constexpr double listReserve = 280;
        static constexpr double detailMax = 1200;
    };
};
