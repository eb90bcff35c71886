// The display list's layer tables: building, placing, playing, editing and
// clearing layers.
#include "engine/render/EventList.h"

#include "engine/base/EngineConfiguration.h"
#include "engine/render/DVEFactory.h"
#include "engine/render/LayerObject.h"
#include "engine/render/MovieSlots.h"
#include "engine/render/RenderLog.h"

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Follows m_CurrentField after each field played and goes to 0 with it at the end of a run.
// UnLockList resets only m_CurrentField, so this one keeps its old value until the next field.
std::atomic<int32_t> _CurrentField{0};

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// One tick of the engine's delays.
constexpr std::chrono::milliseconds k_Tick{10};

// The first fields of a run set the output context up.
constexpr int k_iSetUpFields = 5;

// The calling thread's GL binding, made again when it goes.
class KeptBinding {
public:
    // Reads the binding when built, so it has to be constructed before the caller makes another
    // context current.
    explicit KeptBinding(Display* display)
        : m_Display(display), m_Context(glXGetCurrentContext()), m_Drawable(glXGetCurrentDrawable())
    {
    }
    ~KeptBinding()
    {
        if (m_Context != nullptr)
            glXMakeCurrent(m_Display, m_Drawable, m_Context);
        else
            glXMakeCurrent(m_Display, 0, nullptr);
    }
    KeptBinding(const KeptBinding&) = delete;
    KeptBinding& operator=(const KeptBinding&) = delete;

private:
    Display* m_Display;
    GLXContext m_Context;
    GLXDrawable m_Drawable;
};

}  // namespace

namespace {

// Starts a run of a list: its counter at 0, its end field Frame - 1 (kept
// when Frame is not a length), and the list unlocked last.
void StartRun(std::atomic<unsigned char>& locked, std::atomic<int32_t>& current, std::atomic<int32_t>& endFrame,
              int Frame, const char* name)
{
    // A Frame of 60 sets the end field to 59, so fields 0 to 59 play. Counter and end field are
    // written before the lock flag, so a frame loop that sees the list unlocked finds the new
    // values.
    current = 0;
    if (Frame > 0)
        endFrame = Frame - 1;
    else
        printf("!!!ERROR!!! EventList::%s| Frame = %d", name, Frame);
    locked = 0;
}

}  // namespace

void EventList::LockList()
{
    // The playing pass holds this mutex for a whole field, so on return no layer of the active
    // list is being put, and the flag keeps the next pass out.
    Guard pass(m_ActiveMutex);
    m_ListLocked = 1;
}

void EventList::UnLockList(int Frame) { StartRun(m_ListLocked, m_CurrentField, m_EndFrame, Frame, "UnLockList"); }

void EventList::LockPList()
{
    Guard pass(m_PermMutex);
    m_PListLocked = 1;
}

void EventList::UnLockPList(int Frame) { StartRun(m_PListLocked, m_CurrentPField, m_EndPFrame, Frame, "UnLockPList"); }

void EventList::BlockOnRun()
{
    // Looks at the flag every 100 ms (10 ticks of 10 ms), so it can return that much late.
    // ExecuteListItem resets the counter at the end of a run but leaves the flag alone; the wait
    // ends once the end-of-run callback or another caller locks the list.
    while (m_ListLocked == 0)
        std::this_thread::sleep_for(10 * k_Tick);
}

void EventList::setPLayerDurations(int key, int duration)
{
    Guard pass(m_PermMutex);
    for (LayerObject* layer : m_PermLayerArray)
        if (layer != nullptr && layer->m_PLayerKey == key)
            layer->m_PLayerDuration = duration;
}

int EventList::BeginProduct(char* /*name*/) { return 0; }

int EventList::EndProduct() { return 0; }

int EventList::BeginLayer(tagLayerDefinition& LayerDef)
{
    if (m_CurrentHoldLayer < 0 || m_CurrentHoldLayer >= MAX_LAYERS) {
        printf("  |EventList::BeginLayer| No room for another pending layer.$\n");
        return 0;
    }
    // Slot m_CurrentHoldLayer holds the layer being built; the slots below it hold those already
    // ended. AddText, AddDVE, DrawAt and the like work on this one slot until EndLayer moves the
    // index on.
    LayerObject*& slot = m_LayerHoldArray[m_CurrentHoldLayer];
    delete slot;  // a layer begun and never ended is replaced
    slot = new LayerObject(this, m_FieldMode);
    slot->BeginLayer(LayerDef);
    return 0;
}

int EventList::CheckHoldLayer(int i)
{
    // Also catches the -1 that AddLayer and AddPLayer pass when nothing is pending.
    if (i < 0 || i >= MAX_LAYERS) {
        printf("  |EventList::CheckHoldLayer|Invalid Holding Layer Number..$\n");
        return 1;
    }
    if (m_LayerHoldArray[i] == nullptr) {
        printf("  |EventList::CheckHoldLayer|NULL Holding Layer..$\n");
        return 1;
    }
    return 0;
}

int EventList::AddText(tagTextDefinition& TextDef)
{
    if (CheckHoldLayer(m_CurrentHoldLayer) != 0)
        return 1;
    m_LayerHoldArray[m_CurrentHoldLayer]->AddText(TextDef);
    return 1;
}

int EventList::AddClock(tagTextDefinition& TextDef)
{
    if (CheckHoldLayer(m_CurrentHoldLayer) != 0)
        return 1;
    m_LayerHoldArray[m_CurrentHoldLayer]->AddClock(TextDef);
    return 1;
}

int EventList::AddBitMap(tagImageDefinition& ImageDef)
{
    if (CheckHoldLayer(m_CurrentHoldLayer) != 0)
        return 0;
    m_LayerHoldArray[m_CurrentHoldLayer]->AddBitMap(ImageDef);
    return 0;
}

int EventList::AddDVE(tagDVEDefinition& DVEDef)
{
    if (CheckHoldLayer(m_CurrentHoldLayer) != 0)
        return 0;
    m_LayerHoldArray[m_CurrentHoldLayer]->AddDVE(DVEDef);
    // While the permanent list is unlocked, an effect for layer number 0 can lengthen the run but
    // not shorten it: with an end field of 59, an InLayerEnd of 89 makes it 89 and one of 30
    // leaves it at 59.
    if (m_PListLocked == 0 && m_EndFrame < DVEDef.InLayerEnd && DVEDef.LayerNumber == 0)
        m_EndFrame = DVEDef.InLayerEnd;
    return 0;
}

int EventList::DrawAt(int field)
{
    int check = CheckHoldLayer(m_CurrentHoldLayer);
    if (check == 0)
        m_LayerHoldArray[m_CurrentHoldLayer]->DrawAt(field);
    return check;
}

int EventList::KillAt(int field)
{
    int check = CheckHoldLayer(m_CurrentHoldLayer);
    if (check == 0)
        m_LayerHoldArray[m_CurrentHoldLayer]->KillAt(field);
    return check;
}

int EventList::EndLayer()
{
    if (m_CurrentHoldLayer < MAX_LAYERS)
        ++m_CurrentHoldLayer;
    return 0;
}

int EventList::DrawNow(int LayerNumber)
{
    // LayerNumber is a slot of the pending table, so a layer has to be drawn this way before it is
    // placed.
    if (CheckHoldLayer(LayerNumber) != 0)
        return 1;
    return m_LayerHoldArray[LayerNumber]->DrawNow();
}

// Hands the last ended layer and its ownership to the caller and empties its slot. Callers first
// check that slot m_CurrentHoldLayer - 1 exists and is filled, as nothing is tested here. Layers
// come off last in, first out.
LayerObject* EventList::_TakeLastHoldLayer()
{
    LayerObject* layer = m_LayerHoldArray[m_CurrentHoldLayer - 1];
    m_LayerHoldArray[m_CurrentHoldLayer - 1] = nullptr;
    --m_CurrentHoldLayer;
    return layer;
}

int EventList::AddLayer()
{
    if (CheckHoldLayer(m_CurrentHoldLayer - 1) != 0)
        return 1;
    LayerObject* layer = _TakeLastHoldLayer();
    Guard pass(m_ActiveMutex);
    if (m_CurrentLayer >= MAX_LAYERS) {
        printf("  |EventList::AddLayer| The active list is full: layer %s dropped.$\n", layer->m_szLayerName);
        // The layer has already left the pending table, so nothing else would free it.
        delete layer;
        return 1;
    }
    layer->m_LayerNumber = m_CurrentLayer;
    m_LayerArray[m_CurrentLayer++] = layer;
    return 0;
}

int EventList::AddPLayer(int key, int duration)
{
    if (CheckHoldLayer(m_CurrentHoldLayer - 1) != 0)
        return 1;
    LayerObject* layer = _TakeLastHoldLayer();
    // Set before the layer is placed, since the frame loop may put it as soon as it is in the
    // table.
    layer->m_PLayerDuration = duration;
    layer->m_PLayerKey = key;
    return _PlacePermanent(layer);
}

int EventList::AddPLayer()
{
    printf("  |EventList::AddPLayer|Hold is :%d\n", m_CurrentHoldLayer);
    printf("  |Current Layer | %d\n", m_CurrentPLayer);
    if (CheckHoldLayer(m_CurrentHoldLayer - 1) != 0)
        return 1;
    return _PlacePermanent(_TakeLastHoldLayer());
}

int EventList::_PlacePermanent(LayerObject* layer)
{
    int slot = m_CurrentPLayer;
    if (slot >= MAX_LAYERS) {
        printf("  |EventList::AddPLayer| The permanent list is full: layer %s dropped.$\n", layer->m_szLayerName);
        delete layer;
        return 1;
    }
    layer->m_LayerNumber = slot;
    // Drawn before it is placed: the frame loop may be playing the list.
    int drawn = layer->DrawNow();
    // The mutex is taken only now, so a slow draw does not hold up the frame loop's fields.
    Guard pass(m_PermMutex);
    m_PermLayerArray[slot] = layer;
    m_CurrentPLayer = slot + 1;
    return drawn;
}

void EventList::InsertLayer(int LayerNumber)
{
    int last = m_CurrentHoldLayer - 1;
    if (last < 0 || last >= MAX_LAYERS || m_LayerHoldArray[last] == nullptr) {
        printf("  |EventList::InsertLayer| No layer to insert %d\n", last);
        return;
    }
    // Both tests come before the layer is taken, so after a bad number it is still pending.
    if (LayerNumber < 0 || LayerNumber >= MAX_LAYERS) {
        printf("  |EventList::InsertLayer| Invalid layer number %d.$\n", LayerNumber);
        return;
    }
    LayerObject* layer = _TakeLastHoldLayer();
    Guard pass(m_ActiveMutex);
    // The last entry falls off the end of the table.
    delete m_LayerArray[MAX_LAYERS - 1];
    // Runs from the top down so that no entry is overwritten before it has been copied. With
    // LayerNumber 2, slot 98 goes to 99 and so on until slot 2 goes to 3, which frees slot 2 for
    // the new layer.
    for (int i = MAX_LAYERS - 1; i > LayerNumber; --i)
        m_LayerArray[i] = m_LayerArray[i - 1];
    m_LayerArray[LayerNumber] = layer;
    layer->m_LayerNumber = LayerNumber;
    if (m_CurrentLayer < MAX_LAYERS)
        ++m_CurrentLayer;
}

int EventList::EndProductAll()
{
    // The order matters: EndLayer makes the open layer the last pending one, DrawNow still finds
    // layer 0 in the pending table, and AddLayer then moves the last one out. With a single
    // pending layer the three act on the same one.
    EndLayer();
    DrawNow(0);
    AddLayer();
    EndProduct();
    return 0;
}

void EventList::AddMovie(tagMovieDefinition& MovieDef)
{
    MovieSlots* slots = GetMovieSlots();
    if (slots == nullptr) {
        printf("PE|EventList::AddMovie| No movie slots for %s.$\n",
               MovieDef.FileName != nullptr ? MovieDef.FileName : "");
        return;
    }
    slots->AddMovie(MovieDef);
}

// Plays one field of the active list and then one of the permanent list. The result is the counter
// after the field, or 0 while the active list is locked. With an end field of 59 the sixtieth
// field brings the counter to 60, which resets it to 0 and gives 1; the first field of a run gives
// 1 too.
int EventList::ExecuteListItem(Display* ExDisplay, GLXDrawable Drawable, GLXContext Context, DMbuffer DrawBuffer)
{
    // The older configuration gives the processor up on every field.
    if constexpr (engine::k_bOlderEngine)
        sched_yield();
    // Read without a mutex as a quick way out; each flag is read again under its list's mutex
    // before a layer is put.
    if (m_ListLocked == 1 && m_PListLocked == 1)
        return 0;
    // The context is made current for fields 0 to 4 and the binding is then left as it is. The
    // test uses the active list's counter, so with that list locked and its counter below 5 the
    // set-up is repeated on every permanent field.
    if (m_CurrentField < k_iSetUpFields) {
        VEK_SETUP_CHECK(glXMakeCurrent(ExDisplay, Drawable, Context) != True,
                        "glXMakeCurrent(ExDisplay,Drawable,Context)");
        // The older configuration keeps no fixed GL state.
        if constexpr (engine::k_bOlderEngine)
            _SetPixelRows();
        else
            InitGLFeatures();
        _SetView();
    }
    int result = 0;
    bool runEnded = false;
    {
        Guard pass(m_ActiveMutex);
        if (m_ListLocked == 0) {
            if (m_CurrentField % 100 == 0)
                printf("CurrentField :%d Total: %d End: %d.$\n", m_CurrentField.load(), m_TotalFields.load(),
                       m_EndFrame.load());
            ++m_TotalFields;
            int loop = m_EndFrame + 1;
            for (LayerObject* layer : m_LayerArray) {
                // The first empty slot ends the pass, so layers have to be packed from slot 0 to
                // play.
                if (layer == nullptr)
                    break;
                if constexpr (engine::k_bOlderEngine)
                    layer->PutField(0, m_CurrentField, ExDisplay, Drawable, Context, DrawBuffer);
                else
                    layer->PutField(0, m_CurrentField, ExDisplay, Drawable, Context, DrawBuffer, loop);
            }
            result = ++m_CurrentField;
            _CurrentField = result;
            if (m_CurrentField > m_EndFrame) {
                printf("END OF FLAVOR\n");
                printf("CurrentField = %d setting to 0. :  Total = %d End = %d.$\n", m_CurrentField.load(),
                       m_TotalFields.load(), m_EndFrame.load());
                m_CurrentField = 0;
                _CurrentField = 0;
                // Only noted here, so that the callback runs after the mutex has been released.
                runEnded = true;
                result = 1;
            }
        }
    }
    // The end-of-run callback locks the list itself.
    if (runEnded && m_ThreadArray[1].AssignedFlag != 0) {
        void (*callback)(void*) = m_ThreadArray[1].threadFunction;
        if (callback != nullptr)
            callback(nullptr);
    }
    // Read after the callback, so a lock of the permanent list made there takes effect in this
    // same field.
    if (m_PListLocked == 1)
        return result;
    _PutPermanentLayers(ExDisplay, Drawable, Context, DrawBuffer);
    return result;
}

void EventList::RehearsePuts(Display* ExDisplay, GLXContext Context)
{
    // A drawable of the rehearsal's own, of the output's size: the output's
    // pixels stay as they were.
    const GLXPbufferSGIX rehearsal =
        glXCreateGLXPbufferSGIX(ExDisplay, m_GLXFBConfig, static_cast<unsigned>(m_Width),
                                static_cast<unsigned>(m_Height), PixelBufferAttributeList);
    {
        // This block ends before the pbuffer is destroyed, so that the thread's old binding is
        // back by then.
        KeptBinding binding(ExDisplay);
        if (rehearsal == 0 || glXMakeCurrent(ExDisplay, rehearsal, Context) != True) {
            printf("PE|EventList::RehearsePuts|no drawable to rehearse on: the first fields of a run may be late.$\n");
        } else {
            _SetPixelRows();
            _SetView();
            LayerObject::RehearsePuts(m_Width, m_Height);
            // The layer effects' own drawing (their blends, rectangles and lines).
            DVEFactory::Rehearse(*this, ExDisplay, rehearsal, Context);
            // Waits until GL has carried out the rehearsal, so that none of it is left to run into
            // the first fields.
            glFinish();
        }
    }
    if (rehearsal != 0)
        glXDestroyGLXPbufferSGIX(ExDisplay, rehearsal);
}

void EventList::RehearseLateDraws()
{
    KeptBinding binding(m_Display);
    // The font table stays as it is while its fonts are drawn.
    Guard table(m_FontTableMutex);
    std::vector<std::string> fonts;
    for (const tagFontDefinition* font : m_FontDefinitionList)
        if (font != nullptr)
            fonts.push_back(font->FontID);
    LayerObject::RehearseDraws(*this, std::move(fonts));
}

void EventList::_PutPermanentLayers(Display* ExDisplay, GLXDrawable Drawable, GLXContext Context, DMbuffer DrawBuffer)
{
    int loop = m_EndPFrame + 1;
    for (int i = 0; i < MAX_LAYERS; ++i) {
        // Taken afresh for each layer, with the flag read again under it, so LockPList gets in
        // between two layers and the rest of the field's layers are then left out.
        Guard pass(m_PermMutex);
        LayerObject* layer = m_PermLayerArray[i];
        if (m_PListLocked != 0 || layer == nullptr)
            break;
        if constexpr (engine::k_bOlderEngine)
            layer->PutField(0, m_CurrentPField, ExDisplay, Drawable, Context, DrawBuffer);
        else
            layer->PutField(0, m_CurrentPField, ExDisplay, Drawable, Context, DrawBuffer, loop);
    }
    // The current list's counter only grows (each layer folds it into its
    // own loop); the older one's starts over past the permanent end field.
    ++m_CurrentPField;
    if constexpr (engine::k_bOlderEngine) {
        // With an end field of 29 the counter goes from 29 to 30 and back to 0.
        if (m_CurrentPField > m_EndPFrame)
            m_CurrentPField = 0;
    }
}

void EventList::Draw()
{
    for (LayerObject* layer : m_LayerHoldArray) {
        if (layer == nullptr)
            break;
        layer->Draw();
        layer->Kill();
    }
}

void EventList::DeleteLayer(int i)
{
    if (i < 0 || i >= MAX_LAYERS)
        return;
    Guard pass(m_ActiveMutex);
    delete m_LayerArray[i];
    m_LayerArray[i] = nullptr;
}

void EventList::PopLayer()
{
    Guard pass(m_ActiveMutex);
    if (m_LayerArray[0] == nullptr)
        return;
    delete m_LayerArray[0];
    int last = 0;
    for (int i = 1; i < MAX_LAYERS; ++i) {
        // Every entry moves down one slot, gaps included, so what was in slot 1 becomes the first
        // to play.
        m_LayerArray[i - 1] = m_LayerArray[i];
        if (m_LayerArray[i] != nullptr)
            last = i;
    }
    m_LayerArray[MAX_LAYERS - 1] = nullptr;
    m_LayerArray[last] = nullptr;
    if (m_CurrentLayer > 0)
        --m_CurrentLayer;
}

void EventList::ModifyLayer(int i, int begin, int end)
{
    if (i < 0 || i >= MAX_LAYERS)
        return;
    // ReNumberLayers calls this with the mutex already held, which works because it is recursive.
    Guard pass(m_ActiveMutex);
    if (m_LayerArray[i] != nullptr) {
        m_LayerArray[i]->m_Begin = begin;
        m_LayerArray[i]->m_End = end;
    }
}

void EventList::ModifyElement(int LayerNumber, int ObjectType, int ObjectNumber, int XCoord, int YCoord, int Begin,
                              int End)
{
    if (LayerNumber < 0 || LayerNumber >= MAX_LAYERS)
        return;
    Guard pass(m_ActiveMutex);
    if (m_LayerArray[LayerNumber] != nullptr)
        m_LayerArray[LayerNumber]->ModifyElement(ObjectType, ObjectNumber, XCoord, YCoord, Begin, End);
}

void EventList::InActivateLayer(int i)
{
    Guard pass(m_ActiveMutex);
    if (i >= 0 && i < MAX_LAYERS && m_LayerArray[i] != nullptr)
        m_LayerArray[i]->m_LayerStatus = k_cLayerReleased;
}

void EventList::ActivateLayer(int i)
{
    Guard pass(m_ActiveMutex);
    if (i >= 0 && i < MAX_LAYERS && m_LayerArray[i] != nullptr)
        m_LayerArray[i]->m_LayerStatus = k_cLayerHeld;
}

// Works from the highest filled slot, not from m_CurrentLayer. With layers in slots 0 to 3, slots
// 0 and 1 get fields 0 to 3 and 4 to 7, slot 2 gets 8 to 108, and slot 3 gets 0 to 108.
void EventList::ReNumberLayers()
{
    Guard pass(m_ActiveMutex);
    int last = -1;
    for (int i = 0; i < MAX_LAYERS; ++i)
        if (m_LayerArray[i] != nullptr)
            last = i;
    if (last < 0)
        return;
    // The layers before the last two get consecutive windows of four fields,
    // the one before the last a window of 101 after them, the last one all of it.
    int begin = -4, end = -1;
    for (int i = 0; i <= last - 2; ++i) {
        if (m_LayerArray[i] == nullptr)
            continue;
        begin += 4;
        end += 4;
        ModifyLayer(i, begin, end);
    }
    int lastWindow = 1;
    if (last >= 2) {
        begin += 4;
        end = begin + 100;
        ModifyLayer(last - 1, begin, end);
        lastWindow = last;
    }
    ModifyLayer(lastWindow, 0, end);
}

// Deletes the layers the table owns and empties the slots, so a second call does nothing more. The
// matching count and mutex are left to the caller.
void EventList::_DestroyTable(LayerObject* (&table)[MAX_LAYERS])
{
    for (LayerObject*& layer : table) {
        delete layer;
        layer = nullptr;
    }
}

void EventList::KillAll()
{
    // Taken before the font mutex, which PurgeFontTable locks. A playing pass in which a layer
    // draws itself takes the two in the same order; the other way round could deadlock.
    Guard pass(m_ActiveMutex);
    PurgeFontTable();
    _DestroyTable(m_LayerArray);
    // Pending layers go too, including one begun and not yet ended, so the next BeginLayer starts
    // at slot 0.
    for (int i = 0; i < MAX_LAYERS; ++i) {
        if (m_LayerHoldArray[i] == nullptr)
            continue;
        printf("PE|EventList::|KillAll - LayerHold=%d\n", i);
        delete m_LayerHoldArray[i];
        m_LayerHoldArray[i] = nullptr;
    }
    m_CurrentLayer = 0;
    m_CurrentHoldLayer = 0;
}

void EventList::KillPList()
{
    Guard pass(m_PermMutex);
    _DestroyTable(m_PermLayerArray);
    m_CurrentPLayer = 0;
}

namespace {

unsigned LayerBytes(const LayerObject& layer)
{
    // Four bytes for each pixel: a layer of 720 by 486 gives 1399680.
    return static_cast<unsigned>(layer.m_LayerWidth) * static_cast<unsigned>(layer.m_LayerHeight) * 4u;
}

unsigned PrintTable(LayerObject* const (&table)[MAX_LAYERS])
{
    unsigned total = 0;
    for (int i = 0; i < MAX_LAYERS - 1 && table[i] != nullptr; ++i) {
        const LayerObject& l = *table[i];
        printf("#: %d,: %s,Beg:%d,End:%d,Draw:%d,Kill:%d,W:%d H:%d,M:%u\n", i, l.m_szLayerName, l.m_Begin, l.m_End,
               l.m_DrawFrame, l.m_KillFrame, l.m_LayerWidth, l.m_LayerHeight, LayerBytes(l));
        total += LayerBytes(l);
    }
    return total;
}

}  // namespace

void EventList::PrintLayers()
{
    // Both mutexes are held so that the two tables stand still while they are printed. The active
    // one comes first, and other code that holds both has to keep that order.
    Guard active(m_ActiveMutex);
    Guard perm(m_PermMutex);
    unsigned total = 0;
    printf("-----------------------PERM ACTIVE----------------------------------------\n");
    total += PrintTable(m_PermLayerArray);
    printf("-----------------------ACTIVE---------------------------------------------\n");
    total += PrintTable(m_LayerArray);
    printf("----------------------HOLD------------------------------------------------\n");
    for (int i = 0; i < MAX_LAYERS - 1 && m_LayerHoldArray[i] != nullptr; ++i) {
        const LayerObject& l = *m_LayerHoldArray[i];
        printf("Hold Layer#: %d Named: %s, Begin: %d, End  : %d, W:%d H:%d\n", i, l.m_szLayerName, l.m_Begin, l.m_End,
               l.m_LayerWidth, l.m_LayerHeight);
    }
    printf("TM: %u\n", total);
    printf("----------------------END OF LIST------------------------------------------------\n");
}
