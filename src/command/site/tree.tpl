{{%AUTOESCAPE context="HTML"}}<ul class="tree">
{{#ROW}}<li style="margin-left: {{INDENT}}rem">{{#LINKED}}<a href="{{URL}}">{{NAME}}</a>{{/LINKED}}{{#PLAIN}}{{NAME}}{{/PLAIN}}{{TEXT}}{{#TARGET}}<a href="{{URL}}">{{NAME}}</a>{{/TARGET}}{{AFTER}}</li>
{{/ROW}}</ul>
{{#MORE}}<p class="muted">and {{COUNT}} more lines; <code>velmark {{COMMAND}}</code> shows them all.</p>{{/MORE}}
{{#GOES_ON}}<p class="muted">The tree goes on; <code>velmark {{COMMAND}}</code> shows it all.</p>{{/GOES_ON}}
