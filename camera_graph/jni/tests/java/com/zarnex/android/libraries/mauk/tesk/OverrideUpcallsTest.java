package com.zarnex.android.libraries.mauk.tesk;

import static com.zarnex.android.libraries.mauk.tesk.PluvexWrapperJNI.*;

import com.zarnex.android.libraries.mauk.tesk.FrameDelivery.BufferImage;
import com.zarnex.android.libraries.mauk.tesk.FrameDelivery.DeliveringListener;
import com.zarnex.android.libraries.mauk.tesk.FrameDelivery.PixelReader;
import java.util.ArrayList;
import java.util.List;
import nativetest.Expect;

/**
 * Java overrides that the framework reaches through its own paths: an executor manager's
 * postWork, called for every post in its tree, and an image listener's onImageAvailable,
 * called for every pushed image of an accepted role, which fetches the pixels through the
 * image's own deliverImageTo.
 */
public final class OverrideUpcallsTest {
  private OverrideUpcallsTest() {}

  static final class CountingAction extends Action {
    int runs;

    @Override
    public void run() {
      ++runs;
    }
  }

  /** Keeps, forwards or refuses the work posted in its tree. */
  static final class RecordingManager extends ExecutorManagerBehavior {
    final List<Integer> typeIds = new ArrayList<>();
    final List<Long> keptActions = new ArrayList<>();
    ExecutorType lastType;
    ActionHolder lastHolder;
    boolean forward;
    RuntimeException refusal;

    @Override
    public void postWork(ExecutorType type, ActionHolder holder) {
      lastType = type;
      lastHolder = holder;
      typeIds.add(ExecutorType_getId(type.handle(), type));
      if (refusal != null) {
        throw refusal;
      }
      if (forward) {
        ExecutorManagerBehavior_postWorkSwigExplicitExecutorManagerBehavior(
            handle(), this, type.handle(), type, holder.handle(), holder);
      } else {
        keptActions.add(ActionHolder_getAction(holder.handle(), holder));
      }
    }
  }

  /** Keeps the image it is given instead of giving its handle up. */
  static final class KeepingListener extends ImageProviderListener {
    Image kept;

    @Override
    public void onImageAvailable(Image image) {
      kept = image;
    }
  }

  static final class RefusingListener extends ImageProviderListener {
    @Override
    public void onImageAvailable(Image image) {
      image.delete();
      throw new IllegalStateException("no frames today");
    }
  }

  static final class DepthImage extends BufferImage {
    DepthImage() {
      super(8, 4, 1);
    }

    @Override
    public String getRole() {
      return "depth";
    }
  }

  public static void main(String[] args) {
    System.loadLibrary("mauk_tesk_component");
    postWorkOverride();
    postWorkNotOverridden();
    imageListenerOverride();
    throwingImageListener();
    System.out.println("OverrideUpcallsTest passed");
  }

  private static void post(Component root, long type, Action action) {
    Node_post(root.handle(), root, type, null, action.handle(), action);
  }

  private static void postWorkOverride() {
    Component root = new Component();
    RecordingManager manager = new RecordingManager();
    long asBehavior = ExecutorManagerBehavior_SWIGSmartPtrUpcast(manager.handle());
    Expect.isTrue(Component_attachBehavior(root.handle(), root, asBehavior, null),
        "Java manager attached");
    long tracker = Executors_tracker();
    long gui = Executors_gui();
    CountingAction action = new CountingAction();

    post(root, tracker, action);
    Expect.equal(List.of(ExecutorType_getId(tracker, null)), manager.typeIds,
        "postWork reached Java with the tracker type");
    Expect.equal(0, action.runs, "the Java manager kept the action instead of running it");
    Expect.equal(0L, manager.lastType.handle(), "the borrowed type was given up after the call");
    Expect.equal(0L, manager.lastHolder.handle(), "and so was the borrowed holder");
    Expect.equal(1, manager.keptActions.size(), "one action kept");
    long kept = manager.keptActions.get(0);
    Action_run(kept, null);
    Expect.equal(1, action.runs, "the kept action is the posted Java action");
    delete_Action(kept);

    manager.forward = true;
    post(root, gui, action);
    Expect.equal(2, action.runs, "forwarded to the manager's own PostWork: ran on this thread");
    Expect.equal(Integer.valueOf(ExecutorType_getId(gui, null)), manager.typeIds.get(1), "with the gui type");

    manager.refusal = new IllegalStateException("manager refused");
    Throwable refused = Expect.raises(IllegalStateException.class, () -> post(root, gui, action),
        "a throwing postWork");
    Expect.equal("manager refused", refused.getMessage(), "its own exception reached the poster");
    Expect.equal(2, action.runs, "the refused action did not run");

    manager.refusal = null;
    post(root, gui, action);
    Expect.equal(3, action.runs, "the next post goes through again");
    Expect.equal(4, manager.typeIds.size(), "every post reached postWork");

    Expect.isTrue(Component_detachBehavior(root.handle(), root, asBehavior, null), "detached");
    post(root, gui, action);
    Expect.equal(4, manager.typeIds.size(), "a detached manager hears of no more posts");
    Expect.equal(4, action.runs, "the default manager ran it instead");

    delete_Behavior(asBehavior);
    delete_ExecutorType(tracker);
    delete_ExecutorType(gui);
    action.delete();
    manager.delete();
    root.delete();
  }

  private static void postWorkNotOverridden() {
    Component root = new Component();
    ExecutorManagerBehavior plain = new ExecutorManagerBehavior() {};
    long asBehavior = ExecutorManagerBehavior_SWIGSmartPtrUpcast(plain.handle());
    Component_attachBehavior(root.handle(), root, asBehavior, null);
    long tracker = Executors_tracker();
    CountingAction action = new CountingAction();
    post(root, tracker, action);
    Expect.equal(1, action.runs, "a manager without a Java postWork runs the work itself");
    Component_detachBehavior(root.handle(), root, asBehavior, null);
    delete_Behavior(asBehavior);
    delete_ExecutorType(tracker);
    action.delete();
    plain.delete();
    root.delete();
  }

  private static void imageListenerOverride() {
    Component root = new Component();
    long provider = new_ImageProviderBehavior();
    long providerAsBehavior = ImageProviderBehavior_SWIGSmartPtrUpcast(provider);
    Component_attachBehavior(root.handle(), root, providerAsBehavior, null);
    PixelReader reader = new PixelReader();
    DeliveringListener plain = new DeliveringListener(reader);
    PixelReader depthReader = new PixelReader();
    DeliveringListener depth = new DeliveringListener(depthReader, "depth");
    KeepingListener keeping = new KeepingListener();
    for (Listener l : new Listener[] {plain, depth, keeping}) {
      Expect.isTrue(Component_attachListener(root.handle(), root, l.handle(), l),
          "listener attached");
    }
    Node_start(root.handle(), root);

    BufferImage image = new BufferImage(64, 48, 3);
    image.pixels.put(0, (byte) 7);
    image.pixels.put(image.pixels.capacity() - 1, (byte) 9);
    ImageProviderBehavior_push(provider, null, image.handle(), image);
    Expect.equal(1, plain.images, "onImageAvailable reached the Java listener");
    Expect.equal(Image_getId(image.handle(), image), plain.lastImageId, "with the pushed image");
    Expect.isTrue(plain.lastDelivered, "deliverImageTo reached the Java image and returned true");
    Expect.equal(1, reader.calls, "the Java callback got the pixels");
    Expect.equal(64, reader.width, "width");
    Expect.equal(48, reader.height, "height");
    Expect.isTrue(reader.buffer == image.pixels, "the very buffer the image handed over");
    Expect.equal(16L, reader.byteSum, "first and last byte read through it");
    Expect.equal(0, depth.images, "the depth listener does not take plain images");

    DepthImage depthImage = new DepthImage();
    ImageProviderBehavior_push(provider, null, depthImage.handle(), depthImage);
    Expect.equal(1, depth.images, "the depth listener takes a depth image");
    Expect.equal(1, depthReader.calls, "and reads it");
    Expect.equal(8, depthReader.width, "depth width");
    Expect.equal(1, plain.images, "the plain listener does not");

    // The listener's handle is an owning copy: it outlives the pusher's own handle.
    Image kept = keeping.kept;
    Expect.isTrue(kept != null && kept.handle() != 0, "the keeping listener holds its image");
    Expect.equal(Image_getId(image.handle(), image), Image_getId(kept.handle(), kept),
        "the same native image");
    image.delete();
    Expect.equal(0, image.disconnects, "still alive through the kept handle");
    Expect.isTrue(kept.deliverImageTo(reader), "the kept image still delivers");
    Expect.equal(2, reader.calls, "to the Java image's deliverImageTo");
    kept.delete();
    keeping.kept.delete();
    Expect.equal(1, image.disconnects, "the last handle gone: the Java image is told once");

    Node_stop(root.handle(), root);
    for (Listener l : new Listener[] {plain, depth, keeping}) {
      Component_detachListener(root.handle(), root, l.handle(), l);
      l.delete();
    }
    depthImage.delete();
    reader.delete();
    depthReader.delete();
    delete_Behavior(providerAsBehavior);
    delete_ImageProviderBehavior(provider);
    root.delete();
  }

  private static void throwingImageListener() {
    Component root = new Component();
    long provider = new_ImageProviderBehavior();
    long providerAsBehavior = ImageProviderBehavior_SWIGSmartPtrUpcast(provider);
    Component_attachBehavior(root.handle(), root, providerAsBehavior, null);
    RefusingListener refusing = new RefusingListener();
    Component_attachListener(root.handle(), root, refusing.handle(), refusing);
    Node_start(root.handle(), root);

    BufferImage image = new BufferImage(4, 4, 1);
    Throwable thrown = Expect.raises(IllegalStateException.class,
        () -> ImageProviderBehavior_push(provider, null, image.handle(), image),
        "a throwing onImageAvailable");
    Expect.equal("no frames today", thrown.getMessage(), "its own exception reached the pusher");

    Node_stop(root.handle(), root);
    Component_detachListener(root.handle(), root, refusing.handle(), refusing);
    image.delete();
    Expect.equal(1, image.disconnects, "the image was not kept by the failed delivery");
    refusing.delete();
    delete_Behavior(providerAsBehavior);
    delete_ImageProviderBehavior(provider);
    root.delete();
  }
}
