/*
 * Static accessors let tests read and drive the private parts of an AnnotateWindow. Most forward
 * straight to a window member or to its EditorDocument. A few call the same handlers the controls
 * call, and one writes members directly, the way a restored session does. Each one dereferences
 * the window's members without checks. trigger and annotations search at call time, so they also
 * see actions and items added after construction.
 */
#pragma once

#include "annotate/AnnotateWindow.h"

#include "annotate/AutoRedaction.h"
#include "annotate/BlurSidebar.h"
#include "annotate/CopyHint.h"
#include "annotate/EditorView.h"
#include "annotate/ShotSharing.h"
#include "annotate/model/AnnotateItemData.h"
#include "annotate/model/ShotPhotoItem.h"

#include <QAction>
#include <QFrame>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QToolBar>
#include <QGraphicsView>
#include <QUndoStack>

// Reaches into the editor for the values a user can see but a test cannot
// read from widgets alone (the scene, the tool, the layout entry points).
struct AnnotateWindowTestAccess {
    static EditorDocument* doc(AnnotateWindow* w) { return w->doc; }
    static CanvasInput* input(AnnotateWindow* w) { return w->input; }
    static TextEditing* text(AnnotateWindow* w) { return w->text; }
    static QGraphicsScene* scene(AnnotateWindow* w) { return w->doc->scene(); }
    static QGraphicsView* view(AnnotateWindow* w) { return w->view; }
    static QUndoStack* undoStack(AnnotateWindow* w) { return w->doc->undoStack(); }
    static QGraphicsItem* shotItem(AnnotateWindow* w) { return w->doc->shotItem(); }
    static QGraphicsItem* backdrop(AnnotateWindow* w) { return w->doc->backdrop(); }
    static AnnotateTool tool(AnnotateWindow* w) { return w->settings.tool; }
    static int nextStepSeq(AnnotateWindow* w) { return w->doc->nextStepSeq; }
    static int bgPreset(AnnotateWindow* w) { return w->doc->bgPreset; }
    static int cornerRadius(AnnotateWindow* w) { return w->doc->cornerRadius; }
    static int shadowAmount(AnnotateWindow* w) { return w->doc->shadowAmount; }
    static QRectF editRect(AnnotateWindow* w) { return w->doc->editRect(); }
    static QGraphicsItem* selectedAnnotation(AnnotateWindow* w) { return w->doc->selectedAnnotation(); }
    // Goes through the window's own preset setter rather than writing bgPreset, so whatever that
    // setter applies happens too.
    static void setBackgroundPreset(AnnotateWindow* w, int preset) { w->setBackgroundPreset(preset); }
    // The Highlight tool in a style, as the style picker sets it.
    static void setHighlightStyleTool(AnnotateWindow* w, HighlightStyle style) { w->setHighlightStyleTool(style); }
    // setRadius and setShadow call the handlers the radius and shadow controls call.
    static void setRadius(AnnotateWindow* w, int radius) { w->onRadiusChanged(radius); }
    static void setShadow(AnnotateWindow* w, int amount) { w->onShadowChanged(amount); }
    // As a restored session sets them: straight into the members.
    static void setRawRadiusShadow(AnnotateWindow* w, int radius, int shadow)
    {
        // Both members are written without the handlers, then applyCanvasChrome redraws the canvas
        // from them.
        w->doc->cornerRadius = radius;
        w->doc->shadowAmount = shadow;
        w->applyCanvasChrome();
    }
    static void selectAnnotation(AnnotateWindow* w, QGraphicsItem* item) { w->input->selectAnnotation(item); }
    static QRect editorCanvasRect(AnnotateWindow* w) { return w->chrome->editorCanvasRect(); }
    // toolsBar and bar return the same member, typed as QWidget and as ToolsBar; blurSidebar and
    // blurSidebarPanel do the same for the sidebar.
    static QWidget* toolsBar(AnnotateWindow* w) { return w->toolsBar; }
    static QWidget* blurSidebar(AnnotateWindow* w) { return w->blurSidebar; }
    static bool shareBusy(AnnotateWindow* w) { return w->sharing->shareBusy(); }
    // Sets the sharing busy flag directly, without starting a share.
    static void setShareBusyFlag(AnnotateWindow* w, bool on) { w->sharing->setShareBusyFlag(on); }
    static int redactGeneration(AnnotateWindow* w) { return w->redaction->generation(); }
    static ShotSharing* sharing(AnnotateWindow* w) { return w->sharing; }
    static AutoRedaction* redaction(AnnotateWindow* w) { return w->redaction; }
    static BlurSidebar* blurSidebarPanel(AnnotateWindow* w) { return w->blurSidebar; }
    static ToolsBar* bar(AnnotateWindow* w) { return w->toolsBar; }
    static CopyHint* copyHint(AnnotateWindow* w) { return w->copyHint; }
    static void setDefaultBlurRadius(AnnotateWindow* w, int radius) { w->settings.defaultBlurRadius = radius; }
    static PhotoOverlay* photo(AnnotateWindow* w) { return w->photo; }
    static bool restored(AnnotateWindow* w) { return w->redaction->restored; }

    // Triggers the window's action of that text, as its button would; false when there is none.
    static bool trigger(AnnotateWindow* w, const QString& text)
    {
        // The first action whose text matches exactly, including any '&' mnemonic, is triggered; a
        // renamed action makes this return false.
        for (QAction* action : w->findChildren<QAction*>()) {
            if (action->text() == text) {
                action->trigger();
                return true;
            }
        }
        return false;
    }

    // The annotations on the scene, bottom first, drafts included.
    static QList<QGraphicsItem*> annotations(AnnotateWindow* w)
    {
        QList<QGraphicsItem*> out;
        // Only top-level items with an annotate kind count, so child items such as a highlight's
        // caption are left out; AscendingOrder gives bottom first.
        for (QGraphicsItem* item : scene(w)->items(Qt::AscendingOrder)) {
            if (!item->parentItem() && annotateKind(item) != AnnotateKind::None)
                out.append(item);
        }
        return out;
    }
};
