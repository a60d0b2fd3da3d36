{{%AUTOESCAPE context="HTML"}}{{>HEAD}}
<h1>{{NAME}}</h1>
<p>A root cause{{#PACKAGE_PAGE}} (the package's own page: <a href="{{URL}}">{{NAME}}</a>){{/PACKAGE_PAGE}}. It holds back {{COUNT}} {{NOUN}}.</p>
{{#DIRECT}}<p>Entries that name it directly: {{#KIND}}{{TITLE}}: {{#ITEM}}<a href="{{URL}}">{{NAME}}</a>{{#ITEM_separator}}, {{/ITEM_separator}}{{/ITEM}}{{#KIND_separator}}; {{/KIND_separator}}{{/KIND}}.</p>{{/DIRECT}}
{{#PICTURE}}<h2>Picture</h2>
<p class="picture"><img src="{{SRC}}" alt="The packages that {{NAME}} holds back, as a graph{{#FOLDED}} (deeper levels folded){{/FOLDED}}"></p>{{/PICTURE}}

<h2>What it holds back</h2>
{{#NOTHING}}<p>No library entry names it.</p>{{/NOTHING}}
{{>HELD_TREE}}
{{>FOOT}}
