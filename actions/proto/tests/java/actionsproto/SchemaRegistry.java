package actionsproto;

import com.google.protobuf.ExtensionRegistry;
import java.io.IOException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Enumeration;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import nativetest.Expect;

/** The extensions of the schemas' Java classes, for tests that parse what C++ builds. */
public final class SchemaRegistry {
  private SchemaRegistry() {}

  /** Registers the extensions of every generated schema class in the jar. */
  public static ExtensionRegistry of(String jarPath) throws IOException, ReflectiveOperationException {
    ExtensionRegistry result = ExtensionRegistry.newInstance();
    int files = 0;
    try (JarFile jar = new JarFile(jarPath)) {
      for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements(); ) {
        String entry = e.nextElement().getName();
        if (!entry.endsWith(".class") || entry.contains("$")) continue;
        Class<?> type = Class.forName(entry.substring(0, entry.length() - 6).replace('/', '.'));
        Method register;
        try {
          register = type.getMethod("registerAllExtensions", ExtensionRegistry.class);
        } catch (NoSuchMethodException notAFile) {
          continue;
        }
        if (!Modifier.isStatic(register.getModifiers())) continue;
        register.invoke(null, result);
        ++files;
      }
    }
    Expect.isTrue(files > 100, "schema classes found: " + files);
    return result;
  }
}
