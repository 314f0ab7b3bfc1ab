// The floor under the launcher's first frame: the smallest program of its kind. GLFW,
// an OpenGL 3 context, Dear ImGui with its built-in font, a window of the launcher's
// size at the monitor's scale that draws one line of text and swaps once. It reports
// the same line as the launcher's CORVANTHIA_FRAME_REPORT, measured the same way (since
// the process started), so bench/window.sh can set one beside the other.
//   first_frame_floor REPORT_FILE
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <GL/gl.h>
#include <cstdio>
#include <string>

#include "install/files.h"
#include "install/platform.h"

int main(int argc, char** argv) {
    if (argc != 2 || glfwInit() != GLFW_TRUE) return 1;
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    GLFWwindow* window = glfwCreateWindow(760, 470, "Corvanthia", nullptr, nullptr);
    if (window == nullptr) return 1;
    glfwMakeContextCurrent(window);
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::Begin("##floor", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("Checking for updates…");
    ImGui::End();
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.04f, 0.05f, 0.09f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    auto since = install::time_since_start();
    (void)install::write_file(argv[1], "first frame " + (since ? std::to_string(since->count()) + " ms" : "?") +
                                           " after the process started; window " + std::to_string(w) + "x" +
                                           std::to_string(h) + " pixels\n");
    glfwTerminate();  // what it measures is done: the rest goes with the process
    return 0;
}
